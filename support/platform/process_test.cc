/*
 * Exercises program starts, handle duplication, the search of a directory list, the detection of
 * running files and the exit list against the real system. The fixture gives each of its tests a
 * fresh temporary directory and afterwards restores the current directory, since the search tests
 * change it. Small shell scripts serve as children and report what they saw through their exit
 * codes. The exit list tests use death tests instead, because the code under test ends the
 * process.
 */
#include "support/platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Everything a test makes lies below `root_`, so removing that tree cleans up. SetUp saves the
// current directory before anything else, as TearDown returns to it.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    std::string tmpl = (fs::temp_directory_path() / "platform-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The temporary directory may be reached through a symbolic link, while getcwd reports the
    // resolved path. With `root_` resolved as well, results built from relative search entries
    // compare equal to At().
    char real[PATH_MAX];
    ASSERT_NE(::realpath(tmpl.c_str(), real), nullptr);
    root_ = real;
  }
  void TearDown() override {
    // Leaves the tree before it is deleted, so the next test does not start in a directory that is
    // gone.
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  void MakeFile(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    // The unnamed stream is closed at the end of this statement. The content is then complete, and
    // no writer is left open that would keep a script from being executed.
    std::ofstream(At(rel), std::ios::binary) << content;
    // Set explicitly because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(At(rel).c_str(), mode), 0);
  }

  std::string root_;

 private:
  std::string saved_cwd_;
};

// ---------------------------------------------------------------------------
// ExecPgm

using ProcessExec = ProcessTest;

TEST_F(ProcessExec, ExitCodesAndArguments) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::uint32_t exit_code;
  };
  // With `sh -c`, the word after the script becomes $0, so the arguments under test start at $1.
  // The third row passes "x  y", an empty string and "*", and the script counts three: nothing was
  // split, dropped or expanded. In the signal rows $$ is the shell's own process, so the
  // waited-for child is the one killed.
  const Case cases[] = {
      {"exit code", {"-c", "exit 7"}, 7},
      {"argument with blanks stays one", {"-c", "test \"$1\" = \"a b\"", "sh", "a b"}, 0},
      {"no splitting, no shell",
       {"-c", "test $# = 3 && test \"$1\" = 'x  y' && test -z \"$2\" && test \"$3\" = '*'", "sh", "x  y", "", "*"},
       0},
      {"killed by SIGTERM", {"-c", "kill -TERM $$"}, 128 + SIGTERM},
      {"killed by SIGKILL", {"-c", "kill -KILL $$"}, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    // No child can report 999, as exit codes end at 255, so a value left unset would show.
    std::uint32_t code = 999;
    EXPECT_EQ(sys::ExecPgm("/bin/sh", c.args, code), sys::NO_ERROR) << c.what;
    EXPECT_EQ(code, c.exit_code) << c.what;
  }
}

TEST_F(ProcessExec, ProgramPathIgnoresCase) {
  MakeFile("Bin/Hello.Sh", "#!/bin/sh\nexit 4\n", 0755);
  std::uint32_t code = 999;
  // The file is Bin/Hello.Sh: the directory and the name both differ in case, and the separator is
  // a backslash, so the path works only once it has been resolved.
  EXPECT_EQ(sys::ExecPgm(At("BIN\\HELLO.SH"), {}, code), sys::NO_ERROR);
  EXPECT_EQ(code, 4u);
}

TEST_F(ProcessExec, ProgramThatCannotStart) {
  MakeFile("plain.txt", "not a program\n", 0644);
  struct Case {
    const char* what;
    const char* program;
    sys::ApiRet expected;
  };
  // The system gives the same errno, ENOENT, for a missing file and a missing directory; the first
  // two rows check that they are still told apart.
  const Case cases[] = {
      {"missing program", "none", sys::ERROR_FILE_NOT_FOUND},
      {"missing directory", "nodir/none", sys::ERROR_PATH_NOT_FOUND},
      {"not executable", "plain.txt", sys::ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    std::uint32_t code = 999;
    EXPECT_EQ(sys::ExecPgm(At(c.program), {"x"}, code), c.expected) << c.what;
    // ExecPgm clears the code before it tries to start anything, so 999 becomes 0 on failure too.
    EXPECT_EQ(code, 0u) << c.what << ": no exit code";
  }
}

// ---------------------------------------------------------------------------
// DupHandle

// Puts standard input back however the test ends.
class StdinSaved {
 public:
  StdinSaved() : saved_(::dup(0)) {}
  ~StdinSaved() {
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    }
  }
  bool ok() const { return saved_ >= 0; }

 private:
  // Negative when standard input could not be duplicated; the destructor then leaves descriptor 0
  // alone.
  int saved_;
};

using ProcessDupHandle = ProcessTest;

TEST_F(ProcessDupHandle, ChildReadsTheFileAsStandardInput) {
  struct Case {
    const char* content;
    sys::Share share;
    std::uint32_t exit_code;
  };
  // The child reads one line and exits with 0 if it is "hello", otherwise 1. The rows that deny
  // sharing show that it can read through the inherited descriptor, without opening the file by
  // name.
  const Case cases[] = {
      {"hello\n", sys::Share::kDenyNone, 0},
      {"hello\n", sys::Share::kDenyReadWrite, 0},  // held exclusively by this process
      {"other\n", sys::Share::kDenyReadWrite, 1},
  };
  for (const Case& c : cases) {
    MakeFile("input.txt", c.content);
    sys::Handle h;
    ASSERT_EQ(sys::Open(At("input.txt"), sys::Access::kRead, c.share, sys::OpenAction::kOpenExisting, h),
              sys::NO_ERROR);
    std::uint32_t code = 999;
    {
      // The inner block puts standard input back before `h` is closed and the next row starts.
      StdinSaved saved;
      ASSERT_TRUE(saved.ok());
      ASSERT_EQ(sys::DupHandle(h, 0), sys::NO_ERROR);
      EXPECT_EQ(sys::ExecPgm("/bin/sh", {"-c", "read x; test \"$x\" = hello"}, code), sys::NO_ERROR);
    }
    EXPECT_EQ(code, c.exit_code) << "content " << c.content << " share " << static_cast<int>(c.share);
    EXPECT_EQ(sys::Close(h), sys::NO_ERROR);
  }
}

TEST_F(ProcessDupHandle, TargetBecomesTheSource) {
  sys::Handle a, b;
  ASSERT_EQ(sys::Open(At("a.txt"), sys::Access::kReadWrite, sys::Share::kDenyNone, sys::OpenAction::kCreateOrReplace,
                      a),
            sys::NO_ERROR);
  ASSERT_EQ(sys::Open(At("b.txt"), sys::Access::kReadWrite, sys::Share::kDenyNone, sys::OpenAction::kCreateOrReplace,
                      b),
            sys::NO_ERROR);
  // `b` was open on b.txt and now refers to a.txt, so the five bytes written through it land in
  // a.txt and b.txt stays at 0.
  ASSERT_EQ(sys::DupHandle(a, b), sys::NO_ERROR);
  std::size_t done;
  EXPECT_EQ(sys::Write(b, "via b", 5, done), sys::NO_ERROR);
  // The two handles are separate descriptors even though they share one open file, so each needs
  // its own Close.
  EXPECT_EQ(sys::Close(b), sys::NO_ERROR);
  EXPECT_EQ(sys::Close(a), sys::NO_ERROR);
  EXPECT_EQ(fs::file_size(At("a.txt")), 5u);
  EXPECT_EQ(fs::file_size(At("b.txt")), 0u);
}

// ---------------------------------------------------------------------------
// SearchPath

class SearchPath : public ProcessTest {
 protected:
  // A variable of its own leaves PATH alone for the rest of the process.
  static constexpr const char* kVar = "TORVEX_TEST_SEARCH_PATH";
  void SetUp() override {
    // Must come first: it creates the `root_` that At() and MakeFile build on. Directory d1 then
    // holds entries with the right names that must be passed over, d2 the real programs, and d3
    // nothing.
    ProcessTest::SetUp();
    MakeFile("d1/zip", "#!/bin/sh\n", 0644);  // not executable
    fs::create_directories(At("d1/tool"));    // not a file
    MakeFile("d2/zip", "#!/bin/sh\n", 0755);
    MakeFile("d2/tool", "#!/bin/sh\n", 0755);
    fs::create_directories(At("d3"));
    // Lets the relative list "d3:d2" refer to the directories made above.
    ASSERT_EQ(::chdir(root_.c_str()), 0);
  }
  void TearDown() override {
    ::unsetenv(kVar);
    ProcessTest::TearDown();
  }
};

TEST_F(SearchPath, FindsTheFirstExecutableFile) {
  struct Case {
    const char* name;
    std::string list;
    const char* expected;  // below the test directory; nullptr: not found
  };
  // For "ZIP" the exact round finds nothing; the second round passes over d1/zip, which is not
  // executable, and settles on d2/zip. An empty list stands for the current directory, here
  // `root_`, which has no "tool" directly in it, so the last row finds nothing.
  const std::string t = root_;
  const Case cases[] = {
      {"tool", t + "/d3:" + t + "/d2", "d2/tool"},
      {"tool", t + "/d1:" + t + "/d2", "d2/tool"},
      {"zip", t + "/d1:" + t + "/d2", "d2/zip"},
      {"ZIP", t + "/d1:" + t + "/d2", "d2/zip"},
      {"Tool", t + "/D2", "d2/tool"},
      {"tool", "d3:d2", "d2/tool"},
      {"none", t + "/d1:" + t + "/d2", nullptr},
      {"zip", t + "/d1:" + t + "/d3", nullptr},
      {"tool", "", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::setenv(kVar, c.list.c_str(), 1), 0);
    std::string found = "unchanged";
    sys::ApiRet rc = sys::SearchPath(kVar, c.name, found);
    if (c.expected == nullptr) {
      EXPECT_EQ(rc, sys::ERROR_FILE_NOT_FOUND) << c.name << " in " << c.list << " gave " << found;
    } else {
      EXPECT_EQ(rc, sys::NO_ERROR) << c.name << " in " << c.list;
      EXPECT_EQ(found, At(c.expected)) << c.name << " in " << c.list;
    }
  }
}

TEST_F(SearchPath, UnsetVariableFindsNothing) {
  ::unsetenv(kVar);
  std::string found;
  EXPECT_EQ(sys::SearchPath(kVar, "tool", found), sys::ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// FileBeingExecuted

using ProcessRunning = ProcessTest;

TEST_F(ProcessRunning, FileBeingExecutedSeesARunningCopy) {
  std::error_code ec;
  // A real binary is needed: for a script, /proc would show the interpreter as the running file.
  fs::copy_file("/bin/sleep", At("QUILLO.EXE"), ec);
  if (ec) GTEST_SKIP() << "no /bin/sleep to copy: " << ec.message();
  fs::copy_file("/bin/sleep", At("Copy.EXE"));
  fs::permissions(At("QUILLO.EXE"), fs::perms(0755));
  fs::permissions(At("Copy.EXE"), fs::perms(0755));
  EXPECT_FALSE(sys::FileBeingExecuted(At("QUILLO.EXE"))) << "before it runs";

  std::string program = At("QUILLO.EXE");
  char arg0[] = "QUILLO.EXE";
  char arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid;
  // Spawned directly because ExecPgm would wait until the program ended, and the checks need it
  // running.
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  EXPECT_TRUE(sys::FileBeingExecuted(At("QUILLO.EXE")));
  EXPECT_TRUE(sys::FileBeingExecuted(At("quillo.exe")));
  EXPECT_TRUE(sys::FileBeingExecuted(root_ + "\\Quillo.Exe"));
  // The same bytes but another inode, so it does not count as running.
  EXPECT_FALSE(sys::FileBeingExecuted(At("Copy.EXE")));
  EXPECT_FALSE(sys::FileBeingExecuted(At("Missing.EXE")));

  ::kill(pid, SIGKILL);
  int status;
  // kill only sends the signal; the wait makes sure the process has ended before the last check.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(sys::FileBeingExecuted(At("QUILLO.EXE"))) << "after it ended";
}

// ---------------------------------------------------------------------------
// The exit list

void Order127() { std::fputs("order 127\n", stderr); }
// These write to stderr because that is the stream a death test compares.
void Order5First() { std::fputs("order 5 first\n", stderr); }
void Order5Second() { std::fputs("order 5 second\n", stderr); }

// Registered out of order on purpose: 127 comes first but must run last, while the two of order 5
// keep their sequence. The statement runs in a child process, so neither the exit nor the
// registrations reach the other tests.
TEST(ExitListDeathTest, RunsByOrderThenRegistrationAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        sys::AddExitProc(Order127, 127);
        sys::AddExitProc(Order5First, 5);
        sys::AddExitProc(Order5Second, 5);
        sys::ExitProgram(3);
      },
      ::testing::ExitedWithCode(3), "order 5 first\norder 5 second\norder 127\n");
}

void ExitsAgain() {
  std::fputs("exits again\n", stderr);
  // The outer run has already taken the list, so this inner call finds it empty and exits at once
  // with 9.
  sys::ExitProgram(9);
}
void AfterTheOneThatExits() { std::fputs("after\n", stderr); }

// The pattern is anchored at both ends, so a second "exits again" or an "after" would fail it. The
// expected code is the inner 9, not the outer 3.
TEST(ExitListDeathTest, ProcedureThatExitsAgainDoesNotRunTheListTwice) {
  EXPECT_EXIT(
      {
        sys::AddExitProc(ExitsAgain, 1);
        sys::AddExitProc(AfterTheOneThatExits, 2);
        sys::ExitProgram(3);
      },
      ::testing::ExitedWithCode(9), "^exits again\n$");
}

// A harness ends a run without ending the process: the list runs in the
// same order, once, and what registers afterwards waits for the next end.
TEST(ExitListDeathTest, RunExitProcsRunsTheListOnceAndReturns) {
  // The second RunExitProcs finds an empty list and prints nothing between "returned" and "after";
  // the procedure registered after it runs in ExitProgram, which ends with 4.
  EXPECT_EXIT(
      {
        sys::AddExitProc(Order127, 127);
        sys::AddExitProc(Order5First, 5);
        sys::AddExitProc(Order5Second, 5);
        sys::RunExitProcs();
        std::fputs("returned\n", stderr);
        sys::RunExitProcs();
        sys::AddExitProc(AfterTheOneThatExits, 1);
        sys::ExitProgram(4);
      },
      ::testing::ExitedWithCode(4), "^order 5 first\norder 5 second\norder 127\nreturned\nafter\n$");
}

}  // namespace
