#include "support/platform/namecache.h"

#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/platform/casemap.h"
#include "support/platform/files.h"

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

// One directory's names, NUL-terminated one after the other, found through
// an open-addressed table of their offsets keyed by the case-folded name.
// Every entry is kept, case variants included, so that removing one leaves
// the others findable; variants of one name hash alike and so lie along one
// probe sequence in the order they were added.
class Listing {
 public:
  explicit Listing(std::string dir) : dir_(std::move(dir)) { slots_.assign(64, kEmpty); }
  const std::string& dir() const { return dir_; }

  void Add(const char* name) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    std::size_t i = FoldedHash(name) & (slots_.size() - 1);
    while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = static_cast<std::uint32_t>(names_.size());
    names_.append(name, std::strlen(name) + 1);
    ++used_;
  }
  // The first live entry equal to `name` ignoring case, or the one spelt
  // exactly so when `exact`.
  std::size_t Find(const char* name, bool exact) const {
    std::size_t i = FoldedHash(name) & (slots_.size() - 1);
    for (; slots_[i] != kEmpty; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == kGone) continue;
      const char* entry = names_.data() + slots_[i];
      if (exact ? std::strcmp(entry, name) == 0 : SameIgnoringCase(entry, name)) return i;
    }
    return kNone;
  }
  const char* NameAt(std::size_t slot) const { return names_.data() + slots_[slot]; }
  // The name's bytes stay until the listing goes; only its slot is freed.
  void Drop(std::size_t slot) { slots_[slot] = kGone; }

  static constexpr std::size_t kNone = ~std::size_t{0};

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  static constexpr std::uint32_t kGone = kEmpty - 1;

  void Grow() {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, kEmpty);
    used_ = 0;
    for (std::uint32_t s : old) {
      if (s == kEmpty || s == kGone) continue;
      std::size_t i = FoldedHash(names_.data() + s) & (slots_.size() - 1);
      while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
      ++used_;
    }
  }

  std::string dir_;
  std::string names_;
  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;  // slots not empty, freed ones included
};

// A move works in two folders at once; a few more spare the walk of a path
// through its parents.
constexpr std::size_t kListingsKept = 4;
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

Listing* Held(const std::string& key) {
  for (std::size_t i = 0; i < kept.size(); ++i) {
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

// The held listing of the directory of `path`, and the entry's name.
Listing* HeldFor(const std::string& path, std::string& name) {
  std::string::size_type slash = path.find_last_of('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (kept.empty() || name.empty() || name == "." || name == "..") return nullptr;
  return Held(DirKey(slash == std::string::npos ? std::string() : (slash == 0 ? "/" : path.substr(0, slash))));
}

}  // namespace

bool CachedVariant(const std::string& dir, const std::string& name, std::string& found) {
  std::string key = DirKey(dir);
  Listing* l = Held(key);
  if (l == nullptr) {
    DIR* d = ::opendir(key.empty() ? "." : key.c_str());
    if (d == nullptr) return false;
    Listing fresh(key);
    while (struct dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) fresh.Add(e->d_name);
    ::closedir(d);
    if (kept.size() == kListingsKept) kept.erase(kept.begin());
    kept.push_back(std::move(fresh));
    l = &kept.back();
  }
  std::size_t slot = l->Find(name.c_str(), false);
  if (slot == Listing::kNone) return false;
  found = l->NameAt(slot);
  return true;
}

void NoteCreated(const std::string& path) {
  std::string name;
  if (Listing* l = HeldFor(path, name); l != nullptr && l->Find(name.c_str(), true) == Listing::kNone)
    l->Add(name.c_str());
}

void NoteRemoved(const std::string& path) {
  std::string name;
  Listing* l = HeldFor(path, name);
  if (l == nullptr) return;
  if (std::size_t slot = l->Find(name.c_str(), true); slot != Listing::kNone) l->Drop(slot);
  // A directory removed takes its own listing with it.
  std::string key = DirKey(path);
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (kept[i].dir() == key) {
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
}

void ForgetListings() { kept.clear(); }

}  // namespace sys
