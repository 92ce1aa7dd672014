#include "support/platform/namecache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/platform/casemap.h"
#include "support/platform/files.h"
#include "support/platform/paths.h"

namespace sys {

namespace {

std::uint32_t FoldedHash(const char* name) {
  std::uint32_t h = 2166136261u;
  for (; *name != '\0'; ++name) h = (h ^ MapUpper(static_cast<unsigned char>(*name))) * 16777619u;
  return h;
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (MapUpper(static_cast<unsigned char>(*a)) != MapUpper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// One directory's entries one after the other, each a type byte (a DT_
// value as the directory gave it, DT_UNKNOWN for what this program made)
// then the name and its NUL. A removed entry's name is emptied. Names are
// found through an open-addressed table of their offsets keyed by the
// case-folded name, built once a few look-ups have walked the names: a
// listing read only to be walked (a search, the spelling check) or asked
// about a few names never pays for it. Every entry is
// kept, case variants included, so that removing one leaves the others
// findable; of several, the one added first (lowest offset) comes first.
class Listing {
 public:
  explicit Listing(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }
  const std::string& entries() const { return names_; }

  void Add(const char* name, unsigned char type) {
    const auto at = static_cast<std::uint32_t>(names_.size());
    names_ += static_cast<char>(type);
    names_.append(name, std::strlen(name) + 1);
    ++count_;
    if (!slots_.empty()) Insert(at);
  }
  // The entry equal to `name` ignoring case (or spelt exactly so when
  // `exact`) that was added first: its offset, or kNone.
  std::size_t Find(const char* name, bool exact) {
    const auto same = [&](std::size_t at) {
      const char* entry = names_.data() + at + 1;
      return *entry != '\0' && (exact ? std::strcmp(entry, name) == 0 : SameIgnoringCase(entry, name));
    };
    // The first few look-ups walk the names: a folder asked only about its
    // own few files never pays for the table.
    if (slots_.empty() && ++walks_ <= kWalksBeforeTable) {
      for (std::size_t at = 0; at < names_.size(); at += std::strlen(names_.data() + at + 1) + 2)
        if (same(at)) return at;
      return kNone;
    }
    BuildTable();
    std::size_t first = kNone;
    for (std::size_t i = FoldedHash(name) & (slots_.size() - 1); slots_[i] != kEmpty; i = (i + 1) & (slots_.size() - 1))
      if (slots_[i] < first && same(slots_[i])) first = slots_[i];
    return first;
  }
  const char* NameAt(std::size_t at) const { return names_.data() + at + 1; }
  unsigned char TypeAt(std::size_t at) const { return static_cast<unsigned char>(names_[at]); }
  // Emptied in place: its slot stays, matching nothing, until the table
  // grows.
  void Drop(std::size_t at) { names_[at + 1] = '\0'; }

  static constexpr std::size_t kNone = ~std::size_t{0};

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  static constexpr int kWalksBeforeTable = 8;

  void BuildTable() {
    if (!slots_.empty()) return;
    std::size_t size = 64;
    while (size < 2 * (count_ + 1)) size *= 2;
    slots_.assign(size, kEmpty);
    used_ = 0;
    for (std::size_t at = 0; at < names_.size(); at += std::strlen(names_.data() + at + 1) + 2)
      if (names_[at + 1] != '\0') Insert(static_cast<std::uint32_t>(at));
  }
  void Insert(std::uint32_t at) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    std::size_t i = FoldedHash(names_.data() + at + 1) & (slots_.size() - 1);
    while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = at;
    ++used_;
  }
  void Grow() {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, kEmpty);
    used_ = 0;
    for (std::uint32_t at : old)
      if (at != kEmpty && names_[at + 1] != '\0') Insert(at);
  }

  std::string dir_;
  std::string names_;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> slots_;  // empty until built
  std::size_t used_ = 0;              // slots not empty, dropped entries' included
  int walks_ = 0;                     // look-ups made without the table
};

// A move works in two folders at once; a few more spare the walk of a path
// through its parents. Beyond those, listings are kept up to a count and a
// size, so that a pass over a store soon after discovery (Verify's) meets
// discovery's listings of its folders and reads no directory twice.
constexpr std::size_t kListingsKept = 4;
constexpr std::size_t kListingsKeptMost = 32;
constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
std::vector<Listing> kept;  // the most recently used last

// One spelling per directory: "a//b/./c/" and "a/b/c" name one listing.
std::string DirKey(const std::string& dir) {
  std::string key;
  key.reserve(dir.size());
  std::size_t pos = 0;
  while (pos < dir.size()) {
    std::size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    if (end == pos && pos == 0) key = "/";
    std::string_view comp(dir.data() + pos, end - pos);
    if (!comp.empty() && comp != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key.append(comp);
    }
    pos = end + 1;
  }
  return key;
}

// Whether `dir` is spelt as DirKey spells it: no empty or "." component
// but a leading '/'. Such a name is its own key, made without a copy.
bool IsKey(std::string_view dir) {
  if (dir == "/") return true;
  for (std::size_t pos = 0; pos <= dir.size();) {
    std::size_t end = dir.find('/', pos);
    if (end == std::string_view::npos) end = dir.size();
    const std::string_view comp = dir.substr(pos, end - pos);
    if ((comp.empty() && pos != 0) || comp == ".") return false;
    pos = end + 1;
  }
  return true;
}

Listing* Held(std::string_view key) {
  // The most recently used are asked for most.
  for (std::size_t i = kept.size(); i-- > 0;) {
    if (kept[i].dir() != key) continue;
    if (i + 1 != kept.size()) {
      Listing l = std::move(kept[i]);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      kept.push_back(std::move(l));
    }
    return &kept.back();
  }
  return nullptr;
}

// The directory files are opened in (OpenInHeldDir), and the one the last
// open named. The directory listed last is held as its listing left it.
struct {
  std::string path;
  int fd = -1;
  DIR* listed = nullptr;  // fd's, when it was opened for the listing
  std::string last;
} held;

void LetGoOfHeldDir() {
  if (held.listed != nullptr)
    ::closedir(held.listed);
  else if (held.fd >= 0)
    ::close(held.fd);
  held.fd = -1;
  held.listed = nullptr;
}

void DropHeldDir() {
  LetGoOfHeldDir();
  held.path.clear();
  held.last.clear();
}

void HoldDir(int fd, DIR* listed, std::string_view dir) {
  LetGoOfHeldDir();
  held.fd = fd;
  held.listed = listed;
  held.path.assign(dir);
}

// The held listing of the directory of `path`, and the entry's name.
Listing* HeldFor(const std::string& path, std::string& name) {
  std::string::size_type slash = path.find_last_of('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (kept.empty() || name.empty() || name == "." || name == "..") return nullptr;
  return Held(DirKey(slash == std::string::npos ? std::string() : (slash == 0 ? "/" : path.substr(0, slash))));
}

// The listing of `dir`, held or made now; nullptr with `rc` when the
// directory cannot be listed.
Listing* Listed(const std::string& dir, ApiRet& rc) {
  rc = NO_ERROR;
  const bool plain = IsKey(dir);
  if (Listing* l = plain ? Held(dir) : nullptr) return l;
  std::string key = plain ? dir : DirKey(dir);
  if (Listing* l = plain ? nullptr : Held(key)) return l;
  Listing fresh(key);
  auto add = [&fresh](const char* name, unsigned char type) {
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) fresh.Add(name, type);
  };
  int err = 0;
#ifdef __linux__
  // The entries read straight into a buffer: opendir would also ask for
  // the directory's status, a call per folder for nothing.
  const int fd = ::open(key.empty() ? "." : key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    rc = ErrorFromErrno(errno, key);
    return nullptr;
  }
  alignas(struct dirent64) char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      add(e->d_name, e->d_type);
      at += e->d_reclen;
    }
  }
  if (err != 0 || key.empty()) ::close(fd);
  DIR* const d = nullptr;
#else
  DIR* d = ::opendir(key.empty() ? "." : key.c_str());
  if (d == nullptr) {
    rc = ErrorFromErrno(errno, key);
    return nullptr;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    add(e->d_name, e->d_type);
  }
  err = errno;
  const int fd = ::dirfd(d);
  if (err != 0 || key.empty()) ::closedir(d);
#endif
  if (err != 0) {
    rc = ErrorFromErrno(err, key);
    return nullptr;
  }
  // A directory is listed mostly to open its files next (a folder's own
  // files, its messages): they are named relative to it.
  if (!key.empty()) HoldDir(fd, d, key);
  std::size_t bytes = fresh.entries().size();
  for (const Listing& l : kept) bytes += l.entries().size();
  while (!kept.empty() && (kept.size() >= kListingsKeptMost || (kept.size() >= kListingsKept && bytes > kKeptBytes))) {
    bytes -= kept.front().entries().size();
    kept.erase(kept.begin());
  }
  kept.push_back(std::move(fresh));
  return &kept.back();
}

}  // namespace

int OpenInHeldDir(const std::string& path, int flags) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return ::open(path.c_str(), flags);
  const std::string_view dir(path.data(), slash);
  const char* name = path.c_str() + slash + 1;
  if (held.fd >= 0 && held.path == dir) return ::openat(held.fd, name, flags);
  // A single open elsewhere (the log, a settings file) costs nothing extra.
  if (held.last != dir) {
    held.last.assign(dir);
    return ::open(path.c_str(), flags);
  }
#ifdef O_PATH
  constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // only to name files by
#else
  constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  const int d = ::open(std::string(dir).c_str(), kDirFlags);
  if (d < 0) return ::open(path.c_str(), flags);
  HoldDir(d, nullptr, dir);
  return ::openat(d, name, flags);
}

bool CachedVariant(const std::string& dir, const std::string& name, std::string& found) {
  ApiRet rc;
  Listing* l = Listed(dir, rc);
  if (l == nullptr) return false;
  std::size_t at = l->Find(name.c_str(), false);
  if (at == Listing::kNone) return false;
  found = l->NameAt(at);
  return true;
}

bool ListingHeld(const std::string& dir) { return (IsKey(dir) ? Held(dir) : Held(DirKey(dir))) != nullptr; }

bool HeldSpelling(const std::string& path, std::string& spelled) {
  std::string name;
  Listing* l = HeldFor(path, name);
  if (l == nullptr) return false;
  std::size_t at = l->Find(name.c_str(), true);
  if (at == Listing::kNone) at = l->Find(name.c_str(), false);
  spelled = at == Listing::kNone ? std::string() : l->NameAt(at);
  return true;
}

bool IsListedLink(const std::string& path) {
  const std::string p = ToSystemPath(path);
  const std::string::size_type slash = p.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : (slash == 0 ? "/" : p.substr(0, slash));
  const char* name = p.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  ApiRet rc;
  Listing* l = *name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ? nullptr : Listed(dir, rc);
  if (l == nullptr) return IsLink(path);
  // The entry a look-up finds: the spelling given, else the first other.
  std::size_t at = l->Find(name, true);
  if (at == Listing::kNone) at = l->Find(name, false);
  if (at == Listing::kNone) return false;
  if (l->TypeAt(at) != DT_UNKNOWN) return l->TypeAt(at) == DT_LNK;
  struct stat st;
  const std::string entry = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + l->NameAt(at);
  return ::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

ApiRet ListedEntries(const std::string& dir, std::string& entries) {
  ApiRet rc;
  Listing* l = Listed(dir, rc);
  if (l == nullptr) return rc;
  entries = l->entries();
  return NO_ERROR;
}

ApiRet CaseVariants(const std::string& dir, const std::vector<std::string>& names,
                    std::vector<std::vector<std::string>>& found) {
  found.assign(names.size(), {});
  ApiRet rc;
  Listing* l = Listed(ToSystemPath(dir), rc);
  if (l == nullptr) return rc;
  // One walk in directory order, each entry held against the names of its
  // length only.
  // Most entries of a large folder are passed over by their length and
  // first letter.
  std::array<bool, 256> length{}, first{};
  for (const std::string& n : names) {
    if (n.empty() || n.size() >= length.size()) continue;
    length[n.size()] = true;
    first[MapUpper(static_cast<unsigned char>(n[0]))] = true;
  }
  const std::string& entries = l->entries();
  for (std::size_t at = 0; at < entries.size();) {
    const char* name = entries.data() + at + 1;
    const std::size_t len = std::strlen(name);
    at += len + 2;
    if (len >= length.size() || !length[len] || !first[MapUpper(static_cast<unsigned char>(name[0]))]) continue;
    for (std::size_t k = 0; k < names.size(); ++k)
      if (len != 0 && names[k].size() == len && SameIgnoringCase(name, names[k].c_str())) found[k].emplace_back(name);
  }
  return NO_ERROR;
}

void NoteCreated(const std::string& path) {
  std::string name;
  if (Listing* l = HeldFor(path, name); l != nullptr && l->Find(name.c_str(), true) == Listing::kNone)
    l->Add(name.c_str(), DT_UNKNOWN);
}

void NoteRemoved(const std::string& path) {
  // A directory removed or renamed: files named in it are no longer there.
  if (held.fd >= 0 && held.path.compare(0, path.size(), path) == 0 &&
      (held.path.size() == path.size() || held.path[path.size()] == '/'))
    DropHeldDir();
  std::string name;
  Listing* l = HeldFor(path, name);
  if (l == nullptr) return;
  if (std::size_t at = l->Find(name.c_str(), true); at != Listing::kNone) l->Drop(at);
  // A directory removed takes its own listing with it.
  std::string key = DirKey(path);
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (kept[i].dir() == key) {
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
}

void ForgetListings() {
  kept.clear();
  DropHeldDir();
}

}  // namespace sys
