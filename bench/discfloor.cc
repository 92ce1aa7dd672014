// discovery_floor: the least the discovery of a store must do, for
// bench/discovery.sh.
//   discovery_floor [--lock] BASE
// Reads BASE once; each *.ACT directory in it is an account: it is read
// once, its settings file (ACCT.INI, else ACCT.CFG, any case) is read in
// one read, and each *.FLD directory in it is a folder. A folder's
// directory is read once, which gives its sub-folders (*.FLD directories,
// at any depth) and the spelling of its FOLDER.INI, read in one read up to
// the byte 0xDE for the folder's name. Directories are opened relative to
// the one holding them, files relative to their directory; entry types come
// from the directory (looked at only where it does not tell). Writes the
// line the Checkout's tree shows for each folder ("Folder: NAME at DIR")
// with one write, as an unbuffered log does, then the accounts and folders
// found. --lock: each file read is first given an exclusive flock (not
// waiting), as reading it denied to other openers must.
// Exit codes: 0 done, 1 a directory or file could not be read, 2 usage.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kSep = '\xDE';

struct Count {
  unsigned long accounts = 0, folders = 0;
};

bool EndsWith(const char* name, std::size_t len, const char* ext) {
  return len > 4 && strcasecmp(name + len - 4, ext) == 0;
}

bool lock = false;

// One read of a small file relative to dfd: a short read is its end.
long ReadSmall(int dfd, const char* name, char* buf, std::size_t size) {
  const int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = lock && flock(fd, LOCK_EX | LOCK_NB) != 0 ? -1 : read(fd, buf, size);
  close(fd);
  return n;
}

// The directory open as dfd, read once: its *.FLD directories into
// `subs`, the spelling of `file` (else of `other`; any case) into `found`.
// Null when it cannot be read (dfd is closed then); else the caller closes
// it, after the files and sub-folders named relative to it.
DIR* ReadDir(int dfd, const char* path, const char* file, const char* other, std::vector<std::string>& subs,
             std::string& found) {
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    std::perror(path);
    close(dfd);
    return nullptr;
  }
  std::string second;
  while (const dirent* e = readdir(d)) {
    const std::size_t len = std::strlen(e->d_name);
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR && EndsWith(e->d_name, len, ".FLD")) {
      subs.emplace_back(e->d_name, len);
    } else if (type == DT_REG && found.empty() && strcasecmp(e->d_name, file) == 0) {
      found = e->d_name;
    } else if (type == DT_REG && other != nullptr && second.empty() && strcasecmp(e->d_name, other) == 0) {
      second = e->d_name;
    }
  }
  if (found.empty()) found = second;
  return d;
}

// The folder `name` inside the directory open as pfd, and its sub-folders.
bool Folder(int pfd, const std::string& parent, const std::string& name, Count& count) {
  const std::string path = parent + "\\" + name;
  const int dfd = openat(pfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    std::perror(path.c_str());
    return false;
  }
  std::vector<std::string> subs;
  std::string ini;
  DIR* d = ReadDir(dfd, path.c_str(), "FOLDER.INI", nullptr, subs, ini);
  if (d == nullptr) return false;
  bool ok = true;
  char buf[4096];
  const long n = ini.empty() ? -1 : ReadSmall(dfd, ini.c_str(), buf, sizeof buf);
  const void* sep = n > 0 ? std::memchr(buf, kSep, static_cast<std::size_t>(n)) : nullptr;
  if (sep != nullptr) {
    ++count.folders;
    std::string line = "Folder: ";
    line.append(buf, static_cast<std::size_t>(static_cast<const char*>(sep) - buf));
    line += " at ";
    line += path;
    line += '\n';
    if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ok = false;
    for (const std::string& sub : subs)
      if (!ok || !(ok = Folder(dfd, path, sub, count))) break;
  }
  closedir(d);
  return ok;
}

bool Account(int bfd, const std::string& name, Count& count) {
  const int dfd = openat(bfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    std::perror(name.c_str());
    return false;
  }
  std::vector<std::string> subs;
  std::string settings;
  DIR* d = ReadDir(dfd, name.c_str(), "ACCT.INI", "ACCT.CFG", subs, settings);
  if (d == nullptr) return false;
  char buf[65536];
  const long n = settings.empty() ? -1 : ReadSmall(dfd, settings.c_str(), buf, sizeof buf);
  bool ok = n > 0 && memmem(buf, static_cast<std::size_t>(n), "ACCTNAME", 8) != nullptr;
  if (ok) {
    ++count.accounts;
    for (const std::string& sub : subs)
      if (!(ok = Folder(dfd, name, sub, count))) break;
  }
  closedir(d);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  lock = argc == 3 && std::strcmp(argv[1], "--lock") == 0;
  if (argc != 2 + lock) {
    std::fputs("usage: discovery_floor [--lock] BASE\n", stderr);
    return 2;
  }
  const char* base = argv[1 + lock];
  const int bfd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = bfd < 0 ? nullptr : fdopendir(bfd);
  if (d == nullptr) {
    std::perror(base);
    return 1;
  }
  std::vector<std::string> accounts;
  while (const dirent* e = readdir(d)) {
    const std::size_t len = std::strlen(e->d_name);
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(bfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
    }
    if (type == DT_DIR && EndsWith(e->d_name, len, ".ACT")) accounts.emplace_back(e->d_name, len);
  }
  Count count;
  for (const std::string& a : accounts)
    if (!Account(bfd, a, count)) return 1;
  closedir(d);
  std::printf("%lu accounts, %lu folders\n", count.accounts, count.folders);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
