/*
 * Starts programs and waits for them, duplicates handles, searches a directory list for an
 * executable, finds running copies through /proc, and keeps the procedures to run at exit. ExecPgm
 * and FileBeingExecuted pass the caller's path through ResolvePath first, and failed spawn, wait
 * and handle calls come back as ApiRet through ErrorFromErrno. The exit list is the state kept
 * here between calls: AddExitProc fills it, and RunExitProcs, called alone or by ExitProgram,
 * empties it.
 */
#include "support/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/platform/faults.h"
#include "support/platform/paths.h"

extern char** environ;

namespace sys {

ApiRet ExecPgm(const std::string& program, const std::vector<std::string>& args, std::uint32_t& exit_code,
               Handle output) {
  exit_code = 0;
  if (int e = FaultPoint()) return ErrorFromErrno(e, program);
  std::string path = ResolvePath(program);
  // The pointers borrow from `path` and `args`, so both must stay unchanged until the spawn. The
  // null ends the list: {"-c", "exit 7"} gives four elements.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Carried out in the child, so this process keeps its own standard output.
  if (output != kNoHandle) ::posix_spawn_file_actions_adddup2(&actions, output, 1);
  // The error number is the return value here; errno is not consulted.
  int err = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return ErrorFromErrno(err, path);
  int status;
  // An interrupted wait has not collected the child, so it is taken up again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ErrorFromErrno(errno, path);
  }
  // The program may have changed any directory.
  ForgetListings();
  // Death by SIGTERM (15) gives 143, as a shell reports it.
  if (WIFEXITED(status))
    exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return NO_ERROR;
}

ApiRet DupHandle(Handle source, Handle target) {
  while (::dup2(source, target) < 0) {
    if (errno != EINTR) return ErrorFromErrno(errno, "");
  }
  return NO_ERROR;
}

ApiRet DupNew(Handle source, Handle& copy) {
  // Searching from 3 up keeps the copy off a standard handle that happens to be closed;
  // close-on-exec keeps it out of started programs.
  copy = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
  return copy < 0 ? ErrorFromErrno(errno, "") : NO_ERROR;
}

bool GetEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  value = v;
  return true;
}

namespace {

// The directories of a search list, relative ones taken from the current
// directory.
std::vector<std::string> SearchDirs(const std::string& list) {
  std::vector<std::string> dirs;
  std::string cwd;
  std::string::size_type pos = 0;
  // `<=` allows a last pass at the end of the list: "" gives one empty entry, and "a:" gives "a"
  // and an empty one.
  while (pos <= list.size()) {
    std::string::size_type end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) dir = ".";  // as the shell reads an empty entry
    if (dir[0] != '/') {
      // Asked for once, at the first relative entry; if that fails, the entry is skipped.
      if (cwd.empty()) {
        char buf[4096];
        if (::getcwd(buf, sizeof buf) == nullptr) continue;
        cwd = buf;
      }
      dir = cwd + "/" + dir;
    }
    dirs.push_back(dir);
  }
  return dirs;
}

// The file type is tested too because X_OK also holds for a directory that may be searched.
bool Runnable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

ApiRet SearchPath(const char* var, const std::string& name, std::string& found) {
  std::string list;
  if (!GetEnv(var, list)) return ERROR_FILE_NOT_FOUND;
  const std::vector<std::string> dirs = SearchDirs(list);
  // The exact spelling in every directory first: a case-ignoring match
  // reads a whole directory, and the programs looked for are almost always
  // spelt as asked.
  for (const std::string& dir : dirs) {
    if (Runnable(dir + "/" + name)) {
      found = dir + "/" + name;
      return NO_ERROR;
    }
  }
  for (const std::string& dir : dirs) {
    std::string candidate = ResolvePath(dir + "/" + name);
    if (Runnable(candidate)) {
      found = candidate;
      return NO_ERROR;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

bool FileBeingExecuted(const std::string& path) {
  struct stat target;
  if (::stat(ResolvePath(path).c_str(), &target) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (struct dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // stat follows this link to the executable itself, so the comparison does not depend on
    // spelling, and a copy with the same bytes does not match.
    std::string exe = std::string("/proc/") + e->d_name + "/exe";
    struct stat st;
    // Processes of other users are not visible to an unprivileged caller.
    if (::stat(exe.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

std::string ExecutablePath() {
  char buf[4096];
  // readlink adds no NUL; the returned length marks the end.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return std::string();
  return std::string(buf, static_cast<std::size_t>(n));
}

namespace {

struct ExitEntry {
  unsigned order;
  ExitProc proc;
};

// Built at first use, so a static initializer elsewhere can register before this file's own
// globals are ready.
std::vector<ExitEntry>& ExitList() {
  static std::vector<ExitEntry> list;
  return list;
}

}  // namespace

void AddExitProc(ExitProc proc, unsigned order) { ExitList().push_back({order, proc}); }

void RunExitProcs() {
  std::vector<ExitEntry> list;
  // A procedure registered during the run goes into the emptied shared list and waits for the next
  // run, leaving this loop's vector untouched.
  list.swap(ExitList());  // each procedure runs once, even if it exits again
  std::stable_sort(list.begin(), list.end(), [](const ExitEntry& a, const ExitEntry& b) { return a.order < b.order; });
  for (const ExitEntry& e : list) e.proc();
}

void ExitProgram(int code) {
  // If a procedure calls ExitProgram itself, control does not come back here: the inner code is
  // used and the remaining procedures are dropped.
  RunExitProcs();
  std::exit(code);
}

}  // namespace sys
