// indexer_floor: the least a re-index of one folder, or of every folder of
// an account, must do, for bench/indexer.sh and bench/small_folders.sh.
//   indexer_floor [--lock] DIR OUT
//   indexer_floor [--lock] [--sync] --tree DIR...
// Opens DIR, reads it once, and for each regular file but the folder's own
// (FOLDER.*) opens it relative to the directory, reads up to 6,144 bytes
// (the header block the indexer reads) in one call and closes it; a file
// that filled the buffer is sized with fstat, a shorter one by the read.
// Writes OUT: one line per message in the index's form, holding the raw
// Date, Subject, To and From values (no address or date is parsed, so the
// floor stays below any real indexer), the size and the file name.
// Prints the files read and the bytes of OUT. --lock: each file is first
// given a shared flock (not waiting), as the indexer's share mode does.
// --tree: every *.FLD directory inside a DIR (an account's directory), at
// any depth, is a folder, found by the same readdir that lists the
// messages of the one holding it. Each has its FOLDER.INI read in one read
// (its name, which choosing a folder needs) and, but for SENT.FLD and
// TRASH.FLD (never indexed), its old FOLDER.BAG read in one read for the
// marks, its messages read as above, and its new index (each line with its
// old mark, READ when new) written as FOLDER.NEW and renamed over
// FOLDER.BAG. --sync: each new index is flushed before its rename and the
// folder's directory after it, as an index that must outlive a stop needs.
// Prints the folders re-indexed, the files read and the bytes written.
// Exit codes: 0 done, 1 a file could not be read or OUT written, 2 usage.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kHeaderBytes = 6144;
constexpr char kSep = '\xDE';

// The value of header `name` ("From: ") within the header block, up to its
// line end; empty when the block has none.
std::string_view Header(std::string_view head, std::string_view name) {
  for (std::size_t at = 0; at < head.size();) {
    std::size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the header block ends here
    if (line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0)
      return line.substr(name.size());
    at = end + 1;
  }
  return {};
}

void Field(std::string& out, std::string_view s) {
  out.append(s.empty() ? std::string_view("(null)") : s);
  out += kSep;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The old index's mark of each file name, sorted by name.
using Marks = std::vector<std::pair<std::string_view, char>>;

void ReadMarks(const std::string& bag, Marks& marks) {
  marks.clear();
  for (std::size_t at = 0; at < bag.size();) {
    std::size_t end = bag.find('\n', at);
    if (end == std::string::npos) end = bag.size();
    std::string_view line(bag.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The file name is the last field, between the last two separators.
    if (line.size() > 2 && line.back() == kSep) {
      const std::size_t from = line.rfind(kSep, line.size() - 2);
      if (from != std::string_view::npos) marks.emplace_back(line.substr(from + 1, line.size() - from - 2), line[0]);
    }
    at = end + 1;
  }
  std::sort(marks.begin(), marks.end());
}

// The whole of a small file relative to dfd in one read; false when it
// cannot be opened or read.
bool ReadSmall(int dfd, const char* name, std::string& text) {
  const int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    text.resize(static_cast<std::size_t>(st.st_size));
    ok = read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  close(fd);
  return ok;
}

struct Options {
  bool lock = false;
  bool sync = false;
};

// Reads the messages of the folder open as dir (fd dfd) into `out`, each
// line with its mark from `marks`, '0' without any. With `subs`, gathers
// the *.FLD directories met instead of passing over them; without
// `messages`, only gathers them. Returns the files read, or -1 when one
// could not be.
long IndexFolder(DIR* dir, int dfd, const Options& o, const Marks* marks, std::string& out,
                 std::vector<std::string>* subs, bool messages = true) {
  static char buf[kHeaderBytes];
  long files = 0;
  while (const dirent* e = readdir(dir)) {
    unsigned char type = e->d_type;
    if (subs != nullptr && type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (subs != nullptr && type == DT_DIR) {
      const std::size_t len = std::strlen(e->d_name);
      if (len > 4 && strcasecmp(e->d_name + len - 4, ".FLD") == 0) subs->emplace_back(e->d_name);
      continue;
    }
    if (!messages || (type != DT_REG && type != DT_UNKNOWN)) continue;
    if (strncasecmp(e->d_name, "FOLDER.", 7) == 0) continue;
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      std::perror(e->d_name);
      return -1;
    }
    if (o.lock && flock(fd, LOCK_SH | LOCK_NB) != 0) {
      std::perror(e->d_name);
      return -1;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    unsigned long long size = n < 0 ? 0 : static_cast<unsigned long long>(n);
    struct stat st;
    if (n == static_cast<ssize_t>(sizeof buf) && fstat(fd, &st) == 0)
      size = static_cast<unsigned long long>(st.st_size);
    close(fd);
    if (n < 0) {
      std::perror(e->d_name);
      return -1;
    }
    const std::string_view head(buf, static_cast<std::size_t>(n));
    char mark = '0';
    if (marks != nullptr) {
      const std::string_view name(e->d_name);
      const auto it = std::lower_bound(marks->begin(), marks->end(), name,
                                       [](const auto& m, std::string_view k) { return m.first < k; });
      mark = it != marks->end() && it->first == name ? it->second : '1';
    }
    out += mark;
    out += kSep;
    out += Header(head, "Content-Type: multipart").data() != nullptr ? '1' : '0';
    out += kSep;
    Field(out, Header(head, "Date: "));
    Field(out, Header(head, "Subject: "));
    Field(out, Header(head, "To: "));
    Field(out, Header(head, "From: "));
    char num[24];
    std::snprintf(num, sizeof num, "%lluk", size / 1024 == 0 ? 1 : size / 1024);
    Field(out, num);
    Field(out, e->d_name);
    out += "\r\n";
    ++files;
  }
  return files;
}

struct TreeCount {
  unsigned long folders = 0, files = 0, bytes = 0;
};

// The folders inside the directory open as dfd (closed here), each
// re-indexed in place unless `indexed` is false, then their sub-folders.
bool Tree(int dfd, const char* path, bool indexed, const Options& o, TreeCount& count) {
  DIR* dir = fdopendir(dfd);
  if (dir == nullptr) {
    std::perror(path);
    close(dfd);
    return false;
  }
  std::vector<std::string> subs;
  std::string out, ini, old;
  Marks marks;
  bool ok = true;
  if (indexed) {
    // The name is read as finding the folder must; the old index for its
    // marks.
    ok = ReadSmall(dfd, "FOLDER.INI", ini);
    if (!ReadSmall(dfd, "FOLDER.BAG", old)) old.clear();
    ReadMarks(old, marks);
  }
  const long files = ok ? IndexFolder(dir, dfd, o, &marks, out, &subs, indexed) : -1;
  if (files < 0) {
    std::fprintf(stderr, "%s: cannot be indexed\n", path);
    closedir(dir);
    return false;
  }
  if (indexed) {
    const int ofd = openat(dfd, "FOLDER.NEW", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (ofd < 0 || !WriteAll(ofd, out.data(), out.size()) || (o.sync && fdatasync(ofd) != 0) || close(ofd) != 0 ||
        renameat(dfd, "FOLDER.NEW", dfd, "FOLDER.BAG") != 0 || (o.sync && fsync(dfd) != 0)) {
      std::perror(path);
      closedir(dir);
      return false;
    }
    ++count.folders;
    count.files += static_cast<unsigned long>(files);
    count.bytes += out.size();
  }
  for (const std::string& sub : subs) {
    const int fd = openat(dfd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool never = strcasecmp(sub.c_str(), "SENT.FLD") == 0 || strcasecmp(sub.c_str(), "TRASH.FLD") == 0;
    const std::string subPath = std::string(path) + "/" + sub;
    if (fd < 0 || !Tree(fd, subPath.c_str(), !never, o, count)) {
      if (fd < 0) std::perror(subPath.c_str());
      ok = false;
      break;
    }
  }
  closedir(dir);
  return ok;
}

constexpr const char* kUsage =
    "usage: indexer_floor [--lock] DIR OUT | indexer_floor [--lock] [--sync] --tree DIR...\n";

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool tree = false;
  int at = 1;
  for (; at < argc && argv[at][0] == '-' && argv[at][1] == '-'; ++at) {
    if (std::strcmp(argv[at], "--lock") == 0) {
      o.lock = true;
    } else if (std::strcmp(argv[at], "--sync") == 0) {
      o.sync = true;
    } else if (std::strcmp(argv[at], "--tree") == 0) {
      tree = true;
      ++at;
      break;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (tree ? at >= argc : (o.sync || argc - at != 2)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (tree) {
    TreeCount count;
    for (; at < argc; ++at) {
      const int dfd = open(argv[at], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd < 0) {
        std::perror(argv[at]);
        return 1;
      }
      if (!Tree(dfd, argv[at], false, o, count)) return 1;
    }
    std::printf("%lu %lu %lu\n", count.folders, count.files, count.bytes);
    return 0;
  }
  const int dfd = open(argv[at], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dfd < 0 ? nullptr : fdopendir(dfd);
  if (dir == nullptr) {
    std::perror(argv[at]);
    return 1;
  }
  std::string out;
  const long files = IndexFolder(dir, dfd, o, nullptr, out, nullptr);
  closedir(dir);
  if (files < 0) return 1;
  const int ofd = open(argv[at + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ofd < 0 || !WriteAll(ofd, out.data(), out.size()) || close(ofd) != 0) {
    std::perror(argv[at + 1]);
    return 1;
  }
  std::printf("%ld %zu\n", files, out.size());
  return 0;
}
