// What the fuzz targets share: a work directory made once per process, the
// program's fatal end turned into an exception that unwinds back to the
// target, the modules restarted before each input, and the files of a store
// put back as they were.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Thrown by the program's fatal end (Errout) in place of the exit.
struct FatalStop {
  int code;
};

// Once per process: the work directory (removed at the exit) with its
// scratch directory as TMP, the fatal end, standard output to /dev/null
// (TORVEX_FUZZ_LOG=1 keeps the log).
void Setup();
const std::filesystem::path& WorkDir();

// Before each input: the work directory current, every module started
// afresh, a fixed run date and time (ages must not depend on the day of the
// run), the log mode.
void BeginRun(std::uint8_t logMode);

// Back to the directory the fuzzer started in, where it reads and writes
// its corpus and artifacts by relative paths.
void LeaveWorkDir();

// Runs `work` in the work directory; false when a fatal error stopped it.
// Either way the fuzzer's own directory is current afterwards.
template <class Work>
bool Guarded(Work&& work) {
  bool whole = true;
  try {
    work();
  } catch (const FatalStop&) {
    whole = false;
  }
  LeaveWorkDir();
  return whole;
}

// The configuration text compiled as the program compiles its file, from a
// copy (the compiler upper-cases words in place), then the run mode as the
// command line gives it.
void Compile(std::string_view config, const char* mode);
// What TorvexMain does after the configuration, without the client check,
// the lock and the repair: the journal (Run and Force), the tree walk, the
// queued lines, the journal's end. Only with a base directory.
void RunStore();

// The files and directories of the work directory's store/ and tmp/,
// kept once and put back before each input: whatever a run added goes,
// whatever it changed or removed returns.
class Snapshot {
 public:
  Snapshot();
  void Restore() const;
  // True when the kept file is there with the bytes it had.
  bool Same(const std::filesystem::path& path) const;

 private:
  std::vector<std::filesystem::path> roots_;
  struct Kept {
    std::string bytes;
    // The file as last seen whole: one that still has this inode, size and
    // time is not read again.
    mutable std::uint64_t inode = 0, size = 0, mtime = 0;
  };
  std::map<std::filesystem::path, Kept> files_;
  std::vector<std::filesystem::path> dirs_;
};

// A promise of the program broken: reported through the sanitizers'
// report, which the fuzzer keeps when it closes the program's standard
// error, and the process aborts.
[[noreturn]] void Broken(const std::string& what);

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace fuzz
