// The client's accounts and their folder trees, as discovered on disk.
#pragma once
#include <cstdint>
#include <string_view>

#include "support/queue.h"
#include "torvex/config/index_option.h"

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

// Start-up, right after the global state: the empty lists of selections
// and accounts (Specs and Accts in globals.h).
void ConfigListsInit();

struct Folder : TreeNode {
  bool RestoreWarned;  // the RESTORE-and-ARCHIVE warning was given
  QHead Incoming;          // BagRec entries queued for this folder
  QHead Actions;           // Action records in statement order
  std::uint8_t IxOpt;      // index_option.h
  // Its index cannot be trusted (a symbolic link, or a second spelling of a
  // file of the store beside it; reported when found): nothing of the
  // folder is changed, and nothing is moved or copied into it.
  bool LeftAlone;
};

// Discovers the accounts (*.ACT) of the current directory, the base
// directory, with their folder trees into Accts; returns the number of
// account directories found.
std::uint32_t BuildAccts();
// Discovers the folders below `dir` (relative to the base directory) into
// `list`, depth first.
void BuildFold(const char* dir, QHead& list);
// Makes the Folder for folder directory `dir` and appends it to `list`;
// null when its FOLDER.INI is not usable (reported at level 2).
Folder* AddFolder(const char* dir, QHead& list);
// The folder named by token i of the current statement in `list`, each
// further token naming a sub-folder; ends the program when a name is unknown.
Folder* FindFolder(QHead& list, std::uint32_t i);
// The first account with this display name, or null.
Account* FindAccount(std::string_view name);
