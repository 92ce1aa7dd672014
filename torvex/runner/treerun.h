// The maintenance pass over the account and folder tree.
#pragma once
#include <cstdint>
#include <string_view>
#include <string>
#include <unordered_set>

struct Action;
struct Folder;
class LineFields;

// The pass over one folder's index: the lines of the loaded index are
// matched against the actions first (the plan), then passed over from `in`,
// the untouched stretches copied to the new index at `out` in one piece.
// The fatal-stop clean-up reads it to leave the folder's index whole.
struct FolderPass {
  Folder* fold = nullptr;
  const char* in = nullptr;     // start of the next line of the loaded index
  std::uint32_t remaining = 0;  // bytes of the loaded index from `in`
  char* newbag = nullptr;       // the new index; null in Checkout mode
  char* out = nullptr;          // where the next kept line goes
  std::uint32_t outLen = 0;     // bytes of the new index so far
  bool changed = false;         // a line left the index
  bool rewriting = false;       // NewBag has the new index
  bool archiveFlag = false;     // messages are queued for the folder's archive
  // Upper-cased names of the planned messages that more than one line names
  // (mostly none), and of those of them that left the folder in this pass:
  // their other lines go too.
  std::unordered_set<std::string> twins;
  std::unordered_set<std::string> gone;
};

// Walks every account and folder: lists the tree, applies each folder's
// actions to its index lines and rewrites the index without the lines of
// the messages that left it (Run and Force mode).
void RunTree();
// Appends the lines queued for each folder (moved and copied messages, and
// archive entries that were not archived) to its index; Run and Force mode.
void FoldTree();

// True when the folder directory may be re-indexed (not SENT.FLD or
// TRASH.FLD); logs the refusal.
bool IdxAllowed(const char* dir);
// True when the action's selection takes the index line.
bool Selects(const Action* action, const LineFields& line);
// Applies the action to the pass's current line, which its selection took.
// A line the action keeps is copied to the new index. `name`: the line's
// message file (MsgFileIn), empty when it names no plain file of the
// folder: the line is then kept and reported.
void ApplySpec(FolderPass& pass, const Action& action, std::string_view name);
