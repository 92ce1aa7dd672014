// Compiled named selections and the actions that use them.
#pragma once
#include <cstdint>
#include <string_view>

struct Cond;
struct Action;
struct Folder;

// How a condition relates the line's value to its own (Cond::Compare).
enum class CmpCode : std::uint8_t {
  kNone = 0,  // no condition in the node
  kEq = 1,    // '='
  kNe = 2,    // '^'
  kGt = 3,    // '>'
  kLt = 4,    // '<'
};

// The kind of value a condition holds (Cond::ArgType), which also names the
// index field it examines.
enum class ArgCode : std::uint8_t {
  kNone = 0,      // no condition, the node only links on
  kAgeHours = 1,  // AGE, Xarg in hours
  kAgeDays = 2,   // AGE given in days, Xarg still in hours
  kFromName = 3,  // texts: Xarg the address of an upper-cased text
  kFromAddr = 4,
  kSubject = 5,
  kToName = 6,
  kToAddr = 7,
  kStatus = 8,    // Xarg a status digit's value
  kSize = 9,      // Xarg a size in bytes
};

// A comparator of the runner: the node and the current index line.
class LineFields;
using Comparator = bool (*)(const Cond* node, const LineFields& line);

// A condition's identifier: the comparator it names and the kind of value
// it takes.
struct Identifier {
  char Text[20];
  std::uint32_t Len;
  Comparator Comp;
  ArgCode ArgType;
};
inline constexpr int kIdentifierCount = 8;
extern const Identifier IdentifierTable[kIdentifierCount];

// The relational operators, each a sign token of its own.
struct RelOp {
  char Sign;
  CmpCode Code;
};
inline constexpr RelOp kRelOps[] = {{'=', CmpCode::kEq}, {'^', CmpCode::kNe}, {'>', CmpCode::kGt}, {'<', CmpCode::kLt}};

// The words that join conditions.
inline constexpr std::string_view kAndWord = "AND";
inline constexpr std::string_view kOrWord = "OR";
// What an action does with the messages its selection takes; the
// runner journals and carries out each kind (every switch over it names
// them all, so that a new kind is journalled or does not compile).
enum class ActionKind : std::uint8_t { kDelete, kMove, kCopy, kArchive, kRestore };

struct Cond {
  char Tag[8];             // "SPEXRT", "SPXNST" or "SPEXEC"
  Cond* Andl;              // evaluated when this node's condition holds
  Cond* Orl;               // evaluated when it fails
  Comparator Xcomp;
  // Age in hours, status code, size, or (text conditions) the address of an
  // upper-cased text in the string store: pointer-wide on this build.
  std::uintptr_t Xarg;
  ArgCode ArgType;
  CmpCode Compare;
};

struct Spec {
  char Tag[8];             // "SPECNAME"
  char Name[20];
  Cond* Expr;
};

struct Action {
  char Tag[8];             // "ACTION"
  ActionKind Kind;
  Folder* Target;          // MOVE and COPY: the folder the messages go to
  struct Cond* Cond;       // the expression of the named selection
};

// A statement whose token 0 is no keyword: compiles NAME = expression into
// a Spec appended to Specs.
void SpecDef();
// The first Spec named exactly `name`, or null.
Spec* FindSpec(std::string_view name);
// Appends to the current folder an Action of `kind` for the selection
// named by token i.
Action* NewAction(ActionKind kind, std::uint32_t i);
