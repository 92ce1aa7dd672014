#include "tests/durable_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/platform/faults.h"
#include "torvex/store/storenames.h"

namespace {

struct Entry {
  ino_t ino;
  bool dir;
};
using Listing = std::map<std::string, Entry>;  // name -> entry

// A rename between two directories, not yet on disk.
struct Pending {
  std::string fromDir, fromName, toDir, toName;
  ino_t ino;
};

std::string store;  // real path of the base directory
std::string out;
std::map<std::string, Listing> listings;  // on disk: directory (relative) -> entries
std::map<ino_t, std::string> contents;    // on disk: a file's data
std::vector<Pending> pending;
int states = 0;
int graves = 0;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Abs(const std::string& rel) { return rel.empty() ? store : store + "/" + rel; }

bool ReadFd(int fd, std::string& data) {
  data.clear();
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) return false;
    if (n == 0) return true;
    data.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

bool ReadPath(const std::string& path, std::string& data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadFd(fd, data);
  ::close(fd);
  return ok;
}

Listing ListNow(const std::string& rel) {
  Listing l;
  DIR* d = ::opendir(Abs(rel).c_str());
  if (d == nullptr) return l;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) l[name] = Entry{st.st_ino, S_ISDIR(st.st_mode)};
  }
  ::closedir(d);
  return l;
}

// The store as it is, taken for on disk (the run starts on a synced store).
void TakeAll(const std::string& rel) {
  Listing l = ListNow(rel);
  listings[rel] = l;
  for (const auto& [name, e] : l) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    if (e.dir) {
      TakeAll(child);
    } else {
      std::string data;
      if (ReadPath(Abs(child), data)) contents[e.ino] = data;
    }
  }
}

// A path of a call (relative to the current directory, or absolute), as
// directory and name relative to the store; false outside it.
bool InStore(const std::string& path, std::string& dir, std::string& name) {
  std::string::size_type slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  char real[PATH_MAX];
  if (::realpath(parent.c_str(), real) == nullptr) return false;
  std::string r = real;
  if (r == store) {
    dir.clear();
    return true;
  }
  if (r.compare(0, store.size() + 1, store + "/") != 0) return false;
  dir = r.substr(store.size() + 1);
  return true;
}

void Fault(const std::string& text) {
  if (FILE* f = std::fopen((out + "/faults").c_str(), "a")) {
    std::fprintf(f, "%s\n", text.c_str());
    std::fclose(f);
  }
}

// The file `name` of directory `dir` as it is now: its data on disk, and
// (with `entry`) its entry too.
void ExpectOnDisk(const std::string& dir, const std::string& name, bool entry, const std::string& why) {
  const std::string rel = dir.empty() ? name : dir + "/" + name;
  struct stat st;
  if (::lstat(Abs(rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string data;
  auto held = contents.find(st.st_ino);
  if (!ReadPath(Abs(rel), data) || held == contents.end() || held->second != data)
    Fault(why + ": the data of " + rel + " is not on disk");
  if (!entry) return;
  auto l = listings.find(dir);
  if (l == listings.end() || l->second.count(name) == 0 || l->second.at(name).ino != st.st_ino)
    Fault(why + ": the entry of " + rel + " is not on disk");
}

// A name of the case-ignoring store, in `dir`, as spelt on disk; empty when
// there is none.
std::string Spelt(const std::string& dir, const std::string& upper) {
  for (const auto& [name, e] : ListNow(dir))
    if (Upper(name) == upper) return name;
  return {};
}

// The whole store is on disk: every directory's entries, every file's data.
void ExpectAllOnDisk(const std::string& rel, const std::string& why, const std::string& except) {
  Listing now = ListNow(rel);
  auto held = listings.find(rel);
  for (const auto& [name, e] : now) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    if (child == except) continue;
    if (held == listings.end() || held->second.count(name) == 0 || held->second.at(name).ino != e.ino)
      Fault(why + ": the entry of " + child + " is not on disk");
    if (e.dir)
      ExpectAllOnDisk(child, why, except);
    else
      ExpectOnDisk(rel, name, false, why);
  }
  if (held != listings.end())
    for (const auto& [name, e] : held->second)
      if (now.count(name) == 0 && (rel.empty() ? name : rel + "/" + name) != except)
        Fault(why + ": the removal of " + (rel.empty() ? name : rel + "/" + name) + " is not on disk");
}

bool IsMessage(const std::string& upper) { return !IsStoreName(upper) && upper.rfind(".TORVEX-COPY-", 0) != 0; }

void Removing(const std::string& path) {
  std::string dir, name;
  if (!InStore(path, dir, name)) return;
  const std::string rel = dir.empty() ? name : dir + "/" + name;
  struct stat st;
  if (::lstat(Abs(rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Kept alive, so that no new file of the run takes its inode number.
  ::link(Abs(rel).c_str(), (out + "/grave-" + std::to_string(++graves)).c_str());
  const std::string upper = Upper(name);
  const std::string why = "before " + rel + " was removed";
  if (upper == "TORVEX.JNL") {
    ExpectAllOnDisk("", why, rel);
    return;
  }
  if (std::string jnl = Spelt("", "TORVEX.JNL"); !jnl.empty()) ExpectOnDisk("", jnl, true, why);
  if (IsMessage(upper) || upper == "TORVEX.ZBK") {
    if (std::string zip = Spelt(dir, "TORVEX.ZIP"); !zip.empty()) ExpectOnDisk(dir, zip, true, why);
  } else if (upper == "TORVEX.ZIP") {
    if (std::string zbk = Spelt(dir, "TORVEX.ZBK"); !zbk.empty()) ExpectOnDisk(dir, zbk, true, why);
  } else if (upper == "DELETE.BAG" || upper == "FOLDER.OBG") {
    if (std::string bag = Spelt(dir, "FOLDER.BAG"); !bag.empty()) ExpectOnDisk(dir, bag, false, why);
  }
}

void Renamed(const std::string& from, const std::string& to) {
  std::string fromDir, fromName, toDir, toName;
  if (!InStore(from, fromDir, fromName) || !InStore(to, toDir, toName)) return;
  const std::string rel = toDir.empty() ? toName : toDir + "/" + toName;
  struct stat st;
  if (::lstat(Abs(rel).c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) ExpectOnDisk(toDir, toName, false, "renamed to " + rel);
  if (fromDir != toDir) pending.push_back(Pending{fromDir, fromName, toDir, toName, st.st_ino});
}

void Write(const std::string& rel, const Listing& l, const std::string& at) {
  ::mkdir(at.c_str(), 0755);
  for (const auto& [name, e] : l) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    if (e.dir) {
      auto sub = listings.find(child);
      Write(child, sub == listings.end() ? Listing{} : sub->second, at + "/" + name);
      continue;
    }
    auto data = contents.find(e.ino);
    if (FILE* f = std::fopen((at + "/" + name).c_str(), "wb")) {
      if (data != contents.end()) std::fwrite(data->second.data(), 1, data->second.size(), f);
      std::fclose(f);
    }
  }
}

// The store as a stop after this flush leaves it.
void WriteState() {
  char name[32];
  std::snprintf(name, sizeof name, "/state-%04d", ++states);
  Write("", listings[""], out + name);
}

void Hook(sys::Traced what, int fd, const std::string& path, const std::string& to) {
  switch (what) {
    case sys::Traced::kFlushed: {
      struct stat st;
      std::string data;
      if (::fstat(fd, &st) != 0 || !ReadFd(fd, data)) return;
      contents[st.st_ino] = data;
      WriteState();
      return;
    }
    case sys::Traced::kDirFlushed: {
      std::string dir, name;
      if (!InStore(path + "/.", dir, name)) return;
      listings[dir] = ListNow(dir);
      // A rename between two directories is on disk with either.
      for (std::size_t i = 0; i < pending.size();) {
        const Pending& p = pending[i];
        if (p.fromDir == dir) {
          Listing& l = listings[p.toDir];
          l[p.toName] = Entry{p.ino, false};
        } else if (p.toDir == dir) {
          Listing& l = listings[p.fromDir];
          if (auto e = l.find(p.fromName); e != l.end() && e->second.ino == p.ino) l.erase(e);
        } else {
          ++i;
          continue;
        }
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      }
      WriteState();
      return;
    }
    case sys::Traced::kRenamed: Renamed(path, to); return;
    case sys::Traced::kRemoving: Removing(path); return;
  }
}

}  // namespace

void InstallDurableModel(const std::string& base, const std::string& outDir) {
  char real[PATH_MAX];
  store = ::realpath(base.c_str(), real) != nullptr ? real : base;
  out = outDir;
  TakeAll("");
  sys::SetTraceHook(Hook);
}
