// The harness itself: a program that cannot be started is a test failure
// that says why, not a crash or a bare exit code.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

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
