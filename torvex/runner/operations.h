// The runner's operations on one message of the folder being walked: each
// acts on it as its action asks and tells whether the message's line leaves
// the folder's index.
#pragma once
#include <string_view>

struct Action;
struct Folder;

// A message of the folder being walked: its line (in the index in view,
// ended by its line feed) and its file's name (field 10, within the line).
struct MessageAt {
  Folder* folder;
  const char* line;
  std::string_view name;
};

bool ExDelete(const Action& action, const MessageAt& msg);
bool ExMove(const Action& action, const MessageAt& msg);
bool ExCopy(const Action& action, const MessageAt& msg);
// Queues the message for its folder's archive (archive.cc); true only when
// it did, and the tree run then archives the folder.
bool ExArchive(const Action& action, const MessageAt& msg);

// The operation of the action's kind.
bool Perform(const Action& action, const MessageAt& msg);
