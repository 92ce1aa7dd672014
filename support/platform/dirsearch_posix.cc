#include "support/platform/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "support/platform/casemap.h"
#include "support/platform/files.h"
#include "support/platform/namecache.h"
#include "support/platform/paths.h"

namespace sys {

namespace {

// A search walks a copy of the directory's kept listing (namecache.h), so
// that the look-ups made in a folder and the searches of it share one read
// of a large directory; entries are looked at through the directory's own
// handle, opened only when one must be (a search for names alone mostly
// takes every type from the listing).
struct Search {
  std::string path;     // the directory
  int dir;              // its handle, for fstatat; -1 until needed
  std::string entries;  // ListedEntries' form
  std::size_t at = 0;   // the next entry's type byte
  std::string pattern;  // the name part
  std::uint32_t mask;
};

std::map<SearchHandle, Search>& Searches() {
  static std::map<SearchHandle, Search> searches;
  return searches;
}

SearchHandle next_handle = 1;

// Every record takes exactly its name length + 32 bytes (the fixed part, the
// name, its NUL and two zero bytes): a caller that joins batches counts and
// copies the last entry of each as that many bytes.
static_assert(kFindBufNameOffset + 3 == 32);
std::uint32_t EntrySize(std::size_t name_length) {
  return static_cast<std::uint32_t>(kFindBufNameOffset + name_length + 3);
}

std::uint32_t Attributes(const char* name, const struct stat& st) {
  std::uint32_t attr = 0;
  if (S_ISDIR(st.st_mode))
    attr |= FILE_DIRECTORY;
  else if (!S_ISREG(st.st_mode))
    attr |= FILE_SYSTEM;
  else if ((st.st_mode & S_IWUSR) == 0)
    attr |= FILE_READONLY;
  if (name[0] == '.') attr |= FILE_HIDDEN;
  return attr;
}

bool Selected(std::uint32_t attr, std::uint32_t mask) {
  std::uint32_t must = (mask >> 8) & 0x37;
  if ((attr & must) != must) return false;
  return (attr & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY) & ~mask) == 0;
}

void FatDateTime(time_t t, std::uint16_t& date, std::uint16_t& time) {
  struct tm tm;
  // 0 (no times asked for) is before 1980 in every zone: no clock look-up.
  if (t == 0 || ::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    date = time = 0;
    return;
  }
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Fills the buffer from the search; the entry that does not fit stays for
// the next call; `overflow` tells that it did not fit an empty buffer.
std::uint32_t Fill(Search& s, void* buffer, std::size_t size, std::uint32_t want, bool& overflow) {
  overflow = false;
  char* out = static_cast<char*>(buffer);
  std::size_t used = 0;
  std::uint32_t stored = 0;
  FindBuf3* last = nullptr;
  while (stored < want && s.at < s.entries.size()) {
    const std::size_t where = s.at;
    const unsigned char type = static_cast<unsigned char>(s.entries[s.at]);
    const char* name = s.entries.data() + s.at + 1;
    std::size_t len = std::strlen(name);
    s.at += len + 2;
    if (len == 0 || len > 255) continue;  // removed, or too long a name
    // A search for directories passes over the files of a large folder by
    // the listing's type alone.
    if (type == DT_REG && ((s.mask >> 8) & FILE_DIRECTORY) != 0) continue;
    if (!WildMatch(s.pattern.c_str(), name)) continue;
    struct stat st;
    std::uint32_t attr;
    if ((s.mask & FIND_NAMES_ONLY) != 0 && type != DT_UNKNOWN && type != DT_LNK) {
      attr = type == DT_DIR ? FILE_DIRECTORY : type == DT_REG ? 0 : FILE_SYSTEM;
      if (name[0] == '.') attr |= FILE_HIDDEN;
      std::memset(&st, 0, sizeof st);
    } else {
      if (s.dir < 0) s.dir = ::open(s.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (s.dir < 0 || ::fstatat(s.dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // A symbolic link shows what it leads to, marked as a system entry, so
      // that only a search that asks for those sees it.
      const bool link = S_ISLNK(st.st_mode);
      if (link && ::fstatat(s.dir, name, &st, 0) != 0) continue;  // dangling link
      attr = Attributes(name, st);
      if (link) attr |= FILE_SYSTEM;
      if ((s.mask & FIND_NAMES_ONLY) != 0) {
        attr &= ~FILE_READONLY;
        std::memset(&st, 0, sizeof st);
      }
    }
    if (!Selected(attr, s.mask)) continue;
    std::uint32_t need = EntrySize(len);
    if (used + need > size) {
      s.at = where;
      overflow = stored == 0;
      break;
    }
    FindBuf3* f = reinterpret_cast<FindBuf3*>(out + used);
    std::memset(f, 0, kFindBufNameOffset);
    // Records need not be aligned: their fields are set by value, never
    // through a reference.
    std::uint16_t date, time;
    FatDateTime(st.st_mtime, date, time);
    f->fdateLastWrite = f->fdateCreation = date;
    f->ftimeLastWrite = f->ftimeCreation = time;
    FatDateTime(st.st_atime, date, time);
    f->fdateLastAccess = date;
    f->ftimeLastAccess = time;
    std::uint64_t bytes = static_cast<std::uint64_t>(st.st_size);
    f->cbFile = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
    std::uint64_t alloc = static_cast<std::uint64_t>(st.st_blocks) * 512;
    f->cbFileAlloc = alloc > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(alloc);
    f->attrFile = attr;
    f->cchName = static_cast<std::uint8_t>(len);
    std::memcpy(out + used + kFindBufNameOffset, name, len);
    std::memset(out + used + kFindBufNameOffset + len, 0, need - kFindBufNameOffset - len);
    if (last != nullptr) last->oNextEntryOffset = static_cast<std::uint32_t>(reinterpret_cast<char*>(f) - reinterpret_cast<char*>(last));
    f->oNextEntryOffset = 0;
    last = f;
    used += need;
    ++stored;
  }
  return stored;
}

}  // namespace

bool WildMatch(const char* pattern, const char* name) {
  // Iterative glob with one backtrack point for the last '*'.
  auto match = [](const char* p, const char* n) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n != '\0') {
      if (*p == '*') {
        star = p++;
        resume = n;
      } else if (*p == '?' ||
                 (*p != '\0' && MapUpper(static_cast<unsigned char>(*p)) == MapUpper(static_cast<unsigned char>(*n)))) {
        ++p;
        ++n;
      } else if (star != nullptr) {
        p = star + 1;
        n = ++resume;
      } else {
        return false;
      }
    }
    while (*p == '*') ++p;
    return *p == '\0';
  };
  if (match(pattern, name)) return true;
  // A name without an extension matches as if it ended in a dot, so "*.*"
  // finds every file.
  if (std::strchr(name, '.') != nullptr) return false;
  std::string dotted = std::string(name) + ".";
  return match(pattern, dotted.c_str());
}

ApiRet FindFirst(const std::string& pattern, std::uint32_t mask, SearchHandle& handle, void* buffer,
                 std::size_t size, std::uint32_t& count) {
  std::string p = ToSystemPath(pattern);
  std::string::size_type slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  // A directory listed as spelt needs no look-up of its spelling.
  if (slash != std::string::npos && slash != 0 && !ListingHeld(dir)) dir = ResolvePath(dir);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::uint32_t want = count;
  count = 0;
  Search s{dir, -1, {}, 0, name, mask};
  ApiRet rc = ListedEntries(dir, s.entries);
  if (rc != NO_ERROR) return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
  bool overflow;
  count = Fill(s, buffer, size, want, overflow);
  if (count == 0 && !overflow) {
    if (s.dir >= 0) ::close(s.dir);
    return ERROR_NO_MORE_FILES;
  }
  handle = next_handle++;
  Searches().emplace(handle, std::move(s));
  return overflow ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

ApiRet FindNext(SearchHandle handle, void* buffer, std::size_t size, std::uint32_t& count) {
  std::uint32_t want = count;
  count = 0;
  auto it = Searches().find(handle);
  if (it == Searches().end()) return ERROR_NO_MORE_FILES;
  bool overflow;
  count = Fill(it->second, buffer, size, want, overflow);
  if (overflow) return ERROR_BUFFER_OVERFLOW;
  return count == 0 ? ERROR_NO_MORE_FILES : NO_ERROR;
}

ApiRet FindClose(SearchHandle handle) {
  auto it = Searches().find(handle);
  if (it == Searches().end()) return ERROR_NO_MORE_FILES;
  if (it->second.dir >= 0) ::close(it->second.dir);
  Searches().erase(it);
  return NO_ERROR;
}

}  // namespace sys
