#include "fuzz/harness.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "support/platform/faults.h"
#include "support/timedate.h"
#include "torvex/config/settings.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/app/startup.h"
#include "torvex/base/strstore.h"
#include "torvex/runner/treerun.h"
#include "torvex/store/journal.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

fs::path work_dir;
fs::path launch_dir;

void RemoveWorkDir() {
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(work_dir, ec);
}

// Errout's end: back to the target, the process goes on.
void ThrowStop(int code) { throw FatalStop{code}; }

}  // namespace

void Setup() {
  if (!work_dir.empty()) return;
  // A store in memory where there is one: every input opens, renames and
  // rewrites its files many times.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/torvex-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  work_dir = fs::absolute(pattern);
  launch_dir = fs::current_path();
  std::atexit(RemoveWorkDir);
  fs::create_directories(work_dir / "tmp");
  // The zip list and unzip's listing go to TMP, inside the work directory.
  ::setenv("TMP", (work_dir / "tmp").c_str(), 1);
  // Each start looks for zip and unzip on the PATH, ignoring case: one
  // directory with just those two keeps that from reading every directory
  // of the PATH for every input.
  fs::create_directories(work_dir / "bin");
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (const char* program : {"zip", "unzip"}) {
    for (std::size_t pos = 0; pos <= dirs.size();) {
      std::size_t end = dirs.find(':', pos);
      if (end == std::string::npos) end = dirs.size();
      const fs::path real = fs::path(dirs.substr(pos, end - pos)) / program;
      pos = end + 1;
      if (real.is_absolute() && ::access(real.c_str(), X_OK) == 0) {
        fs::create_symlink(real, work_dir / "bin" / program);
        break;
      }
    }
  }
  ::setenv("PATH", (work_dir / "bin").c_str(), 1);
  SetFatalEnd(ThrowStop);
  // Whether a run's files reach the disk is of no matter here, and its
  // flushes would set the pace.
  sys::FaultPlan plan;
  plan.noSync = true;
  sys::SetFaultPlan(plan);
  const char* log = std::getenv("TORVEX_FUZZ_LOG");
  if (log == nullptr || std::string_view(log) != "1") {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 1);
      ::close(null);
    }
  }
}

const fs::path& WorkDir() { return work_dir; }

void LeaveWorkDir() { fs::current_path(launch_dir); }

void BeginRun(std::uint8_t logMode) {
  fs::current_path(work_dir);
  // 16 MiB, the range of the system the program was built from: inputs
  // are small, and the program's 112 MiB take several milliseconds to lay
  // out and give back.
  RestartModules(4096);
  RunDate = DateToSerialNumber(2005, 6, 1);
  RunTime = TimeToSerialNumber(12, 0, 0);
  LogMode = logMode;
}

void Compile(std::string_view config, const char* mode) {
  // Exactly the text's bytes: a read past its end is seen.
  std::vector<char> text(config.begin(), config.end());
  CompCfgText(text.data(), static_cast<std::uint32_t>(text.size()));
  if (mode != nullptr) ModeArg(mode);
}

void RunStore() {
  if (Basedir[0] == '\0') return;
  if (RunMode >= kRun) JournalBegin();
  RunTree();
  FoldTree();
  JournalEnd();
  Free_Str();
  ResetDir();
}

Snapshot::Snapshot() : roots_{work_dir / "store", work_dir / "tmp"} {
  for (const fs::path& root : roots_) {
    dirs_.push_back(root);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      if (e.is_directory())
        dirs_.push_back(e.path());
      else
        files_[e.path()].bytes = ReadFile(e.path());
    }
  }
}

namespace {

bool Stat(const fs::path& path, std::uint64_t& inode, std::uint64_t& size, std::uint64_t& mtime) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  inode = st.st_ino;
  size = static_cast<std::uint64_t>(st.st_size);
  mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

}  // namespace

void Snapshot::Restore() const {
  std::vector<fs::path> extra;
  for (const fs::path& root : roots_) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root, ec)) {
      const bool known = e.is_symlink()     ? false
                         : e.is_directory() ? std::find(dirs_.begin(), dirs_.end(), e.path()) != dirs_.end()
                                            : e.is_regular_file() && files_.count(e.path()) != 0;
      if (!known) extra.push_back(e.path());
    }
  }
  std::error_code ec;
  for (const fs::path& p : extra) fs::remove_all(p, ec);
  for (const fs::path& d : dirs_) fs::create_directories(d);
  for (const auto& [path, kept] : files_) {
    std::uint64_t inode, size, mtime;
    const bool there = Stat(path, inode, size, mtime);
    if (there && inode == kept.inode && size == kept.size && mtime == kept.mtime) continue;
    if (!there || size != kept.bytes.size() || ReadFile(path) != kept.bytes) WriteFile(path, kept.bytes);
    if (!Stat(path, kept.inode, kept.size, kept.mtime)) throw std::runtime_error("cannot restore " + path.string());
  }
}

bool Snapshot::Same(const fs::path& path) const {
  auto kept = files_.find(path);
  std::uint64_t inode, size, mtime;
  return kept != files_.end() && Stat(path, inode, size, mtime) && ReadFile(path) == kept->second.bytes;
}

void Broken(const std::string& what) {
  __sanitizer_report_error_summary(what.c_str());
  std::abort();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

}  // namespace fuzz
