// store_floor: the least a Checkout or a deleting Run must do, for
// bench/runner.sh.
//   store_floor checkout|delete [--age-over-days D] [--from-has TEXT]
//               [--size-over BYTES] [--list] FOLDERDIR...
// For each folder: opens its directory, reads FOLDER.BAG in one read, and
// takes each line that one of the conditions selects (any of them):
//   --age-over-days D  older than D days in whole hours, as AGE > Dd counts
//                      (date and time fields against the run's local clock)
//   --from-has TEXT    the sender address holds TEXT, case ignored
//   --size-over BYTES  the size field (k and m units) is above BYTES
// Each selected message is opened relative to the folder, given a
// non-blocking exclusive flock and closed: whether another program holds it
// (a message in use is never deleted). delete: then unlinks it, and writes
// the kept lines to a new index renamed over FOLDER.BAG (no fsync).
// --list: first reads each folder's directory through, looking for
// sub-folders (*.FLD directories, by the entry's type), as finding the
// folders on disk must.
// Each selected line logs "Deleting: DIR/NAME" with one write, and each
// folder one line before its messages, as an unbuffered log does.
// Exit codes: 0 done, 1 a folder or message could not be handled, 2 usage.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kSep = '\xDE';

struct Selection {
  bool byAge = false;
  char cutoff[20] = {};  // "YYYY-MM-DD HH:MM:SS": selected at or before it
  std::string from;      // upper case; empty: none
  bool bySize = false;
  unsigned long long sizeOver = 0;
};

// AGE > D days means whole hours of age above D * 24: the message is at
// least D * 24 + 1 hours older than the local clock, both read as plain
// calendar times.
void SetCutoff(Selection& s, long days) {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  const std::time_t cut = timegm(&local) - (days * 24 + 1) * 3600;
  std::tm c;
  gmtime_r(&cut, &c);
  std::strftime(s.cutoff, sizeof s.cutoff, "%Y-%m-%d %H:%M:%S", &c);
  s.byAge = true;
}

bool Selected(const Selection& s, const std::string_view* f) {
  if (s.byAge && f[2].size() == 10 && f[3].size() == 8) {
    const int d = std::memcmp(f[2].data(), s.cutoff, 10);
    if (d < 0 || (d == 0 && std::memcmp(f[3].data(), s.cutoff + 11, 8) <= 0)) return true;
  }
  if (!s.from.empty() && f[7].size() >= s.from.size()) {
    char up[256];
    const std::size_t n = f[7].size() < sizeof up ? f[7].size() : sizeof up;
    for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(f[7][i])));
    if (memmem(up, n, s.from.data(), s.from.size()) != nullptr) return true;
  }
  if (s.bySize) {
    unsigned long long v = 0;
    std::size_t i = 0;
    for (; i < f[9].size() && f[9][i] >= '0' && f[9][i] <= '9'; ++i) v = v * 10 + static_cast<unsigned>(f[9][i] - '0');
    if (i < f[9].size() && (f[9][i] == 'k' || f[9][i] == 'K')) v *= 1024;
    if (i < f[9].size() && (f[9][i] == 'm' || f[9][i] == 'M')) v *= 1048576;
    if (v > s.sizeOver) return true;
  }
  return false;
}

void Log(const std::string& line) {
  if (write(1, line.data(), line.size()) < 0) std::exit(1);
}

bool ReadWhole(int dfd, const char* name, std::string& out) {
  const int fd = openat(dfd, name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return close(fd) == 0;
}

// The sub-folders of the folder open at dfd.
std::size_t SubFolders(int dfd) {
  DIR* d = fdopendir(dup(dfd));
  if (d == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* e = readdir(d)) {
    const std::size_t len = std::strlen(e->d_name);
    if (e->d_type == DT_DIR && len > 4 && strcasecmp(e->d_name + len - 4, ".FLD") == 0) ++n;
  }
  closedir(d);
  return n;
}

std::size_t subFolders = 0;

// Returns false when the folder could not be handled.
bool Folder(const char* dir, bool remove, bool list, const Selection& sel) {
  const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string bag;
  if (list && dfd >= 0) subFolders += SubFolders(dfd);
  if (dfd < 0 || !ReadWhole(dfd, "FOLDER.BAG", bag)) {
    std::perror(dir);
    return false;
  }
  Log(std::string("Folder: ") + dir + "\n");
  std::string kept;
  if (remove) kept.reserve(bag.size());
  bool changed = false;
  std::string line = "Deleting: ";
  std::string_view f[11];
  for (std::size_t at = 0; at < bag.size();) {
    std::size_t end = bag.find('\n', at);
    end = end == std::string::npos ? bag.size() : end + 1;
    const std::string_view l(bag.data() + at, end - at);
    std::size_t fields = 0;
    for (std::size_t p = 0; fields < 11;) {
      const std::size_t q = l.find(kSep, p);
      if (q == std::string_view::npos) break;
      f[fields++] = l.substr(p, q - p);
      p = q + 1;
    }
    bool take = fields == 11 && Selected(sel, f);
    if (take) {
      const std::string name(f[10]);
      line.resize(10);
      line.append(dir).append("/").append(name).append("\n");
      Log(line);
      const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) close(fd);
      if (remove && (!free || unlinkat(dfd, name.c_str(), 0) != 0)) take = false;
    }
    if (take) {
      changed = true;
    } else if (remove) {
      kept.append(l);
    }
    at = end;
  }
  if (remove && changed) {
    const int fd = openat(dfd, "FOLDER.NEW", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, kept.data(), kept.size()) != static_cast<ssize_t>(kept.size()) || close(fd) != 0 ||
        renameat(dfd, "FOLDER.NEW", dfd, "FOLDER.BAG") != 0) {
      std::perror(dir);
      return false;
    }
  }
  close(dfd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: store_floor checkout|delete [--age-over-days D] [--from-has TEXT] [--size-over BYTES] [--list] "
      "FOLDERDIR...\n";
  if (argc < 3 || (std::strcmp(argv[1], "checkout") != 0 && std::strcmp(argv[1], "delete") != 0)) {
    std::fputs(usage, stderr);
    return 2;
  }
  const bool remove = std::strcmp(argv[1], "delete") == 0;
  Selection sel;
  bool list = false;
  int i = 2;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    const std::string_view opt = argv[i];
    if (opt == "--list") {
      list = true;
      --i;
    } else if (opt == "--age-over-days") {
      SetCutoff(sel, std::atol(argv[i + 1]));
    } else if (opt == "--from-has") {
      for (const char* p = argv[i + 1]; *p; ++p) sel.from += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    } else if (opt == "--size-over") {
      sel.bySize = true;
      sel.sizeOver = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (i >= argc) {
    std::fputs(usage, stderr);
    return 2;
  }
  int rc = 0;
  for (; i < argc; ++i)
    if (!Folder(argv[i], remove, list, sel)) rc = 1;
  return rc;
}
