// Compiled selection specifications and the actions that use them.
#pragma once
#include <cstdint>
#include <string_view>

struct Cond;
struct Action;
struct Folder;

// A comparator of the runner: the node and the current index line.
using Comparator = bool (*)(const Cond* node, const char* line);
// An operation of the runner: true when the line leaves the folder's index.
using Operation = bool (*)(Action* action);

struct Cond {
  char Tag[8];             // "SPEXRT", "SPXNST" or "SPEXEC"
  Cond* Andl;              // evaluated when this node's condition holds
  Cond* Orl;               // evaluated when it fails
  Comparator Xcomp;
  // Age in hours, status code, size, or (text conditions) the address of an
  // upper-cased text in the string store: pointer-wide on this build.
  std::uintptr_t Xarg;
  std::uint8_t ArgType;    // 0: no condition, only links on
  std::uint8_t Compare;    // 1 '=', 2 '^', 3 '>', 4 '<'
};

struct Spec {
  char Tag[8];             // "SPECNAME"
  char Name[20];
  Cond* Expr;
};

struct Action {
  char Tag[8];             // "ACTION"
  Operation Op;
  Folder* Target;
  const char* Line;        // set by the runner before each call of Op
  struct Cond* Cond;       // the expression of the named selection
  char MsgFile[20];
};

// A statement whose token 0 is no keyword: compiles NAME = expression into
// a Spec appended to Specs.
void SpecDef();
// The first Spec named exactly `name`, or null.
Spec* FindSpec(std::string_view name);
// Appends to the current folder an Action with operation `op` for the
// specification named by token i.
Action* NewAction(Operation op, std::uint32_t i);
