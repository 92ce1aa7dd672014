// The client's accounts and their folder trees, as discovered on disk.
#pragma once
#include <cstdint>

#include "support/queue.h"

// Accounts and folders begin alike, so a folder path lookup takes the
// Folders queue of either.
struct TreeNode {
  char Tag[8];             // "ACCOUNT" or "FOLDER"
  QHead Folders;           // top-level folders, or sub-folders
  std::uint32_t NameLen;
  char Name[260];          // display name, case kept
  char Dir[260];           // directory relative to the base directory
};

struct Account : TreeNode {};

struct Folder : TreeNode {
  QHead Incoming;          // BagRec entries queued for this folder
  QHead Actions;           // Action records in statement order
  std::uint8_t IxOpt;      // 0 none; 2 to 9 re-index options
};
