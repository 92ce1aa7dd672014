// Directory lists, the exclusive-use test and the directory stack.
//
// A list holds every entry of one directory search in a single block: the
// header below, then the search's find records copied unchanged, chained by
// their next-entry offsets (0 in the last). Records are packed and may sit at
// any address: read their fields by value, never bind a reference to one.
#pragma once
#include <cstdint>
#include <string_view>

#include "support/platform/dirsearch.h"

struct DirListBlock {
  sys::SearchHandle searchHandle;  // closed before Build returns
  std::uint32_t blockSize;         // header and entries; what Delete frees
  std::uint32_t entryCount;
  sys::FindBuf3* cursor;           // what Next returns next; null at the end
  std::uint32_t lastRc;            // of the search call that ended the list (0: a short batch)
};

// Module start-up (after the storage manager): the five stack slots, depth 0.
// A second call keeps the slots and empties the stack.
void DirListInit();

namespace DirList {

// Every entry matching `pattern` (a path whose last component may hold '*'
// and '?') and `mask`, in the order the file system reports them, with the
// cursor on the first. The mask is the attribute bits of the search
// (sys::FILE_*; kDirectoriesOnly for folders); FIND_NAMES_ONLY leaves out
// the sizes and times. Null when nothing matches, the search fails, or
// storage is short. A block larger than the allocator's largest chunk comes
// from the large-buffer path.
DirListBlock* Build(std::string_view pattern, std::uint16_t mask);
// Cursor back on the first entry.
void Reset(DirListBlock* list);
// The entry at the cursor, moving the cursor on; null when the walk is over.
sys::FindBuf3* Next(DirListBlock* list);
std::uint32_t Count(const DirListBlock* list);
// Frees the whole block; the caller's pointer is left as it was. Null is
// ignored.
void Delete(DirListBlock* list);

// FileInUse results.
inline constexpr std::uint32_t kInUse = 0;  // held by another opener, or not accessible
inline constexpr std::uint32_t kFree = 1;   // the only answer that lets a caller go ahead
inline constexpr std::uint32_t kAccessDenied = 2;
inline constexpr std::uint32_t kNotFound = 3;

// Whether FileInUse takes a symbolic link, or anything but a regular file,
// for the file it leads to (kFollow) or answers kAccessDenied (kPlainOnly:
// inside the store nothing is reached through a link).
enum class Links { kPlainOnly, kFollow };

// Opens the existing file read-only and exclusively, and closes it again.
// Cheap: a file that some process merely executes is not detected here.
std::uint32_t FileInUse(std::string_view name, Links links = Links::kPlainOnly);

// Saves the current directory (absolute) and makes `path` current; PopDir
// returns to the directory saved last. Five levels. Every failure writes its
// message to standard output and ends the program with exit code 26.
void PushDir(std::string_view path);
void PopDir();

}  // namespace DirList
