// Runs the built programs in temporary directories and captures what they
// write.
#pragma once
#include <string>
#include <vector>

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                       // default: the test's directory
  std::vector<std::string> env;          // NAME=value pairs added or replaced
  // Drop to uid/gid 65534 when root. That user runs a copy of the program
  // made in a directory it can enter; the working directory and the files
  // the run needs must be open to it too.
  bool as_nobody = false;
};

inline RunOptions At(const std::string& cwd) {
  RunOptions o;
  o.cwd = cwd;
  return o;
}
inline RunOptions AsNobody(const std::string& cwd) {
  RunOptions o = At(cwd);
  o.as_nobody = true;
  return o;
}

// Runs the program with standard input /dev/null and captures standard
// output and error. A program that cannot be started (no fork, a missing or
// unreachable program, a working directory it cannot enter) is a test
// failure that says why; the result then has exit code 126 or 127, or -1
// when no child ran.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
RunResult RunTorvex(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh directory removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file (bytes as given) below the directory; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// The lines of a text, split at line feeds (the line feeds dropped).
std::vector<std::string> Lines(const std::string& text);

// The last line of standard output ("" when there is none).
std::string LastLine(const RunResult& r);
// Whether standard output holds this line; where it stands first (-1 when
// it is not there); how many of its lines begin with `prefix`.
bool HasLine(const RunResult& r, const std::string& line);
long LineAt(const RunResult& r, const std::string& line);
long CountStarting(const RunResult& r, const std::string& prefix);
