#include "tests/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "torvex-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
  if (::geteuid() == 0) ::chmod(path_.c_str(), 0755);  // let a dropped child in
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

namespace {

// What a child that could not start the program writes to its parent
// before it exits: the step that failed and errno.
enum Step { kOpen, kChdir, kDrop, kExec };
struct StartFailure {
  Step step;
  int error;
};
const char* const kStepNames[] = {"open the capture files", "change directory", "drop to uid/gid 65534", "exec"};

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult r;
  TempDir capture;
  const std::string out_path = capture.path() + "/out";
  const std::string err_path = capture.path() + "/err";
  const bool drop = options.as_nobody && ::geteuid() == 0;
  // The dropped user may not reach the build tree (a checkout in a private
  // directory): it runs a copy in the capture directory, which it can enter.
  std::string path = program;
  if (drop) {
    path = capture.path() + "/" + fs::path(program).filename().string();
    std::error_code ec;
    fs::copy_file(program, path, ec);
    if (!ec) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) {
      ADD_FAILURE() << "cannot copy " << program << " for uid 65534: " << ec.message();
      return r;
    }
  }
  // Closed on exec: the parent reads end of file when the program started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot run " << program << ": pipe: " << std::strerror(errno);
    return r;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    ADD_FAILURE() << "cannot run " << program << ": fork: " << std::strerror(error);
    return r;
  }
  if (pid == 0) {
    ::close(report[0]);
    auto fail = [&](Step step, int code) {
      const StartFailure f{step, errno};
      (void)!::write(report[1], &f, sizeof f);
      ::_exit(code);
    };
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) fail(kOpen, 126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) fail(kChdir, 126);
    for (const std::string& e : options.env) {
      std::string::size_type eq = e.find('=');
      if (eq == std::string::npos)
        ::unsetenv(e.c_str());
      else
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (drop && (::setgid(65534) != 0 || ::setuid(65534) != 0)) fail(kDrop, 126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    fail(kExec, 127);
  }
  ::close(report[1]);
  StartFailure failure{kExec, 0};
  ssize_t got;
  while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) {
    ADD_FAILURE() << "cannot wait for " << program << ": " << std::strerror(errno);
    return r;
  }
  if (got == static_cast<ssize_t>(sizeof failure))
    ADD_FAILURE() << "cannot run " << program << (drop ? " (as " + path + ")" : std::string()) << ": "
                  << kStepNames[failure.step]
                  << (failure.step == kChdir ? " to " + options.cwd : std::string()) << ": "
                  << std::strerror(failure.error);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  return r;
}

RunResult RunTorvex(const std::vector<std::string>& args, const RunOptions& options) {
  return Run(TORVEX_BIN, args, options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type pos = 0;
  while (pos < text.size()) {
    std::string::size_type lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return lines;
}

std::string LastLine(const RunResult& r) {
  std::vector<std::string> lines = Lines(r.out);
  return lines.empty() ? std::string() : lines.back();
}

bool HasLine(const RunResult& r, const std::string& line) { return LineAt(r, line) >= 0; }

long LineAt(const RunResult& r, const std::string& line) {
  std::vector<std::string> lines = Lines(r.out);
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

long CountStarting(const RunResult& r, const std::string& prefix) {
  std::vector<std::string> lines = Lines(r.out);
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}
