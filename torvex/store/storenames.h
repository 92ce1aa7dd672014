// The files of a folder directory that belong to the store itself and never
// to a message: the client's and the program's own.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/store/journal.h"

// A folder's own files: its index, its settings, its archive and the
// archive's index member, and the working names of an index being replaced
// (the old one while the new one takes its name; a re-index's new one and
// its old one).
inline constexpr char kIndexFile[] = "FOLDER.BAG";
inline constexpr char kFolderSettings[] = "FOLDER.INI";
inline constexpr char kArchiveFile[] = "TORVEX.ZIP";
inline constexpr char kArchiveIndex[] = "TORVEX.BAG";
inline constexpr char kSwappedIndex[] = "DELETE.BAG";
inline constexpr char kReindexNew[] = "FOLDER.TBG";
inline constexpr char kReindexOld[] = "FOLDER.OBG";
// While zip adds to a folder's TORVEX.ZIP, what undoes it is kept under
// this name: the archive's end, or the whole archive when it is copied.
inline constexpr char kArchiveBackup[] = "TORVEX.ZBK";
// zip's temporary files go to this directory of the base directory.
inline constexpr char kZipWorkDir[] = "TORVEX.ZTD";

// The store's own file names of a folder directory and the base directory,
// but for NewBag's working indexes TMPRVEX0.BAG to TMPRVEX9.BAG.
inline constexpr const char* kStoreFileNames[] = {kIndexFile,    kFolderSettings, kArchiveFile,   kArchiveIndex,
                                                  kSwappedIndex, kReindexNew,     kReindexOld,    kArchiveBackup,
                                                  kZipWorkDir,   kJournalName,    "TORVEZIP.LST", "TORVEZIP.OUT"};

// The path of the file `name` of the folder directory `dir` (store paths
// join with '\').
inline std::string InFolder(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  path += '\\';
  path.append(name);
  return path;
}

// Whether `name` (any case) is one of the store's own file names:
// FOLDER.BAG, FOLDER.INI, the archive and its index, and every working file
// of a run (DELETE.BAG, TMPRVEXn.BAG, FOLDER.TBG, FOLDER.OBG, ...).
bool IsStoreName(std::string_view name);
// Whether `name` (any case) is one of NewBag's working indexes,
// TMPRVEX0.BAG to TMPRVEX9.BAG.
bool IsTempIndexName(std::string_view name);
// Message file names compare ignoring case, as the client's file system
// did: through the one case map. The hash is one that any two spellings of
// a name share (ASCII letters folded, every byte above 127 taken as one,
// since the case map pairs such bytes only among themselves); never 0.
bool SameFileName(std::string_view a, std::string_view b);
std::uint64_t FileNameHash(std::string_view name);
// Whether a name read from disk holds a separator of the store's paths
// ('\', an ordinary byte of a POSIX name, or '/'): joined into a path it
// would lead elsewhere, so it is never used.
bool HoldsPathSeparator(std::string_view name);

// The store's own files of a folder directory (spelt as on disk) that are
// there in more than one spelling (differing in case only), as "A and B"
// texts; empty when none is. A listing that fails gives its error code
// instead.
std::uint32_t SpellingClashes(const std::string& dir, std::vector<std::string>& clashes);
