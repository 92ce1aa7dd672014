// Directory search by wild-card pattern and attribute mask.
//
// Entries are written into the caller's buffer as consecutive FindBuf3
// records chained by their next-entry offset (0 in the last entry of a
// batch). Patterns take '*' and '?' in their last component only; the
// comparison ignores case. "." and ".." are never returned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/platform/errors.h"

namespace sys {

inline constexpr std::uint32_t FILE_NORMAL = 0x0000;
inline constexpr std::uint32_t FILE_READONLY = 0x0001;
inline constexpr std::uint32_t FILE_HIDDEN = 0x0002;
inline constexpr std::uint32_t FILE_SYSTEM = 0x0004;
inline constexpr std::uint32_t FILE_DIRECTORY = 0x0010;
inline constexpr std::uint32_t FILE_ARCHIVED = 0x0020;
inline constexpr std::uint32_t MUST_HAVE_DIRECTORY = 0x1000;
// Not an attribute: the caller reads only the names (and the entries'
// kinds through the mask). The dates, the sizes and the read-only bit are
// left 0, and an entry whose kind the directory itself tells is not looked
// at one by one.
inline constexpr std::uint32_t FIND_NAMES_ONLY = 0x0080;

// One entry of a search: the level-1 find record. The name starts 29 bytes
// into the record; a record never takes more than its name length + 32 bytes.
#pragma pack(push, 1)
struct FindBuf3 {
  std::uint32_t oNextEntryOffset;
  std::uint16_t fdateCreation, ftimeCreation;
  std::uint16_t fdateLastAccess, ftimeLastAccess;
  std::uint16_t fdateLastWrite, ftimeLastWrite;
  std::uint32_t cbFile;
  std::uint32_t cbFileAlloc;
  std::uint32_t attrFile;
  std::uint8_t cchName;
  char achName[256];
};
#pragma pack(pop)
inline constexpr std::size_t kFindBufNameOffset = offsetof(FindBuf3, achName);

using SearchHandle = std::uint32_t;

// Starts a search and fills `buffer` with up to `count` entries (as many as
// fit); `count` receives the number stored. ERROR_NO_MORE_FILES when nothing
// matches; ERROR_BUFFER_OVERFLOW (search kept open) when the next entry does
// not fit the buffer at all.
// Directories match when the mask has FILE_DIRECTORY; hidden entries (names
// starting with a dot, FILE_HIDDEN)
// and system entries (anything neither a regular file nor a directory) only
// when the mask has those bits; the MUST_HAVE bits (mask >> 8) must all be
// present. A regular file without write permission is FILE_READONLY.
ApiRet FindFirst(const std::string& pattern, std::uint32_t mask, SearchHandle& handle, void* buffer,
                 std::size_t size, std::uint32_t& count);
// Continues the search; ERROR_NO_MORE_FILES when it is exhausted.
ApiRet FindNext(SearchHandle handle, void* buffer, std::size_t size, std::uint32_t& count);
ApiRet FindClose(SearchHandle handle);

// True when `name` matches the wild-card `pattern`, ignoring case.
bool WildMatch(const char* pattern, const char* name);

// As IsLink (files.h), but answered by the directory of `path` as it was
// read for searches and look-ups: the entry the name finds (spelt so, else
// the first listed that matches it ignoring case) is looked at only when
// the directory did not tell its type. One read of a folder's directory
// thus answers for its own files too. A directory that cannot be read is
// asked as IsLink asks.
bool IsListedLink(const std::string& path);

}  // namespace sys
