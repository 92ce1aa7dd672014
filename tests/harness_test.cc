// The harness itself: a program that cannot be started is a test failure
// that says why, not a crash or a bare exit code.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"

namespace {

TEST(Harness, ProgramThatCannotStartIsAFailureWithTheReason) {
  TempDir dir;
  const std::string missing = dir.path() + "/no-such-program";
  RunResult r;
  EXPECT_NONFATAL_FAILURE(r = ::Run(missing, {}), "cannot run " + missing + ": exec: No such file or directory");
  EXPECT_EQ(r.exit_code, 127);

  const std::string text = dir.Write("not-a-program", "plain text\n");
  EXPECT_NONFATAL_FAILURE(r = ::Run(text, {}), "cannot run " + text + ": exec: Permission denied");
  EXPECT_EQ(r.exit_code, 127);

  EXPECT_NONFATAL_FAILURE(r = RunTorvex({}, At(dir.path() + "/gone")),
                          "change directory to " + dir.path() + "/gone: No such file or directory");
  EXPECT_EQ(r.exit_code, 126);
  EXPECT_EQ(r.out, "");
}

// The dropped user runs a copy of a program it could not reach where it
// lies (a build tree in a private directory).
TEST(Harness, DroppedRunReachesAProgramInAPrivateDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to uid 65534";
  TempDir dir;
  const std::string program = dir.Write("private/whoami", "#!/bin/sh\nid -u\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir.path() + "/private").c_str(), 0700), 0);
  RunResult r = ::Run(program, {}, AsNobody(dir.path()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "65534\n");
}

TEST(Harness, ProgramThatStartsIsNoFailure) {
  RunResult r = ::Run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(LastLine(r), "out");
  EXPECT_EQ(LastLine(RunResult{}), "");
  r = ::Run("/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, 15);
}

}  // namespace
