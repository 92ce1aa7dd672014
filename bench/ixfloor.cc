// indexer_floor: the least a re-index of one folder must do, for
// bench/indexer.sh.
//   indexer_floor [--lock] DIR OUT
// Opens DIR, reads it once, and for each regular file but the folder's own
// (FOLDER.*) opens it relative to the directory, reads up to 6,144 bytes
// (the header block the indexer reads) in one call and closes it; a file
// that filled the buffer is sized with fstat, a shorter one by the read.
// Writes OUT: one line per message in the index's form, holding the raw
// Date, Subject, To and From values (no address or date is parsed, so the
// floor stays below any real indexer), the size and the file name.
// Prints the files read and the bytes of OUT. --lock: each file is first
// given a shared flock (not waiting), as the indexer's share mode does.
// Exit codes: 0 done, 1 a file could not be read or OUT written, 2 usage.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
  // --lock: each file also gets a shared flock before its read, as a reader
  // that respects writers must.
  const bool lock = argc == 4 && std::strcmp(argv[1], "--lock") == 0;
  if (lock) {
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: indexer_floor [--lock] DIR OUT\n");
    return 2;
  }
  const int dfd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dfd < 0 ? nullptr : fdopendir(dfd);
  if (dir == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::string out;
  static char buf[kHeaderBytes];
  unsigned long files = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    if (strncasecmp(e->d_name, "FOLDER.", 7) == 0) continue;
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      std::perror(e->d_name);
      return 1;
    }
    if (lock && flock(fd, LOCK_SH | LOCK_NB) != 0) {
      std::perror(e->d_name);
      return 1;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    unsigned long long size = n < 0 ? 0 : static_cast<unsigned long long>(n);
    struct stat st;
    if (n == static_cast<ssize_t>(sizeof buf) && fstat(fd, &st) == 0) size = static_cast<unsigned long long>(st.st_size);
    close(fd);
    if (n < 0) {
      std::perror(e->d_name);
      return 1;
    }
    const std::string_view head(buf, static_cast<std::size_t>(n));
    out += '0';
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
  closedir(dir);
  const int ofd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ofd < 0 || !WriteAll(ofd, out.data(), out.size()) || close(ofd) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%lu %zu\n", files, out.size());
  return 0;
}
