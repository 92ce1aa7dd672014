#include "torvex/base/log.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fatal_line.h"
#include "support/textio.h"
#include "torvex/base/globals.h"

namespace {

std::string Capture(void (*write)()) {
  testing::internal::CaptureStdout();
  write();
  return testing::internal::GetCapturedStdout();
}

// One message built of pieces at several levels, under every log mode.
void Message() {
  LogAdd(kAudit, "Run mode selected: ");
  LogAdd(kWarn, "Forced Execution");
  LogNum(kDetail, 0);
  LogNum(kWarn, 4294967295u);
  LogLn(kAudit);
}

TEST(Log, LevelsAgainstLogMode) {
  struct Case {
    std::uint8_t mode;
    std::string want;
  } cases[] = {
      {0, "Run mode selected: Forced Execution04294967295\n"},
      {1, "Run mode selected: Forced Execution4294967295\n"},
      {2, "Forced Execution4294967295"},
      {3, ""},
  };
  for (const Case& c : cases) {
    LogMode = c.mode;
    EXPECT_EQ(Capture(Message), c.want) << "LogMode " << int(c.mode);
  }
  LogMode = kAudit;
}

TEST(Log, ArrayWithoutNulIsWrittenWhole) {
  LogMode = kAudit;
  EXPECT_EQ(Capture([] {
              const char name[4] = {'a', 'b', 'c', 'd'};
              LogAdd(kWarn, name);
            }),
            "abcd");
}

// The message is cut to 256 characters but its detail, a name or a path,
// follows whole; the fatal line is written whatever the log mode.
TEST(LogDeath, ErroutIgnoresSilentModeAndCutsTheMessageAt256) {
  const std::string cut = std::string(256, 'm') + std::string(300, 'x');
  const std::uint8_t modes[] = {kSilent, kAudit};
  for (std::uint8_t mode : modes) {
    SCOPED_TRACE(int(mode));
    EXPECT_EXIT(
        {
          StdoutToStderr();
          LogMode = mode;
          nstmt = 12;
          Basedir[0] = '\0';
          Errout(std::string(300, 'm'), std::string(300, 'x'));
        },
        testing::ExitedWithCode(5), FatalLine(cut, 12));
  }
}

int hook_runs = 0;
void CountingHook() { ++hook_runs; }

struct Ended {
  int code;
};
void ThrowEnd(int code) { throw Ended{code}; }
void ReturningEnd(int) { std::fputs("end returned\n", stderr); }

// A harness's end unwinds out of Errout after the fatal line and the hook,
// with the program's exit code; the hook is spent as on the exit path.
TEST(Log, FatalEndComesAfterTheLineAndTheHook) {
  LogMode = kAudit;
  nstmt = 7;
  Basedir[0] = '\0';
  hook_runs = 0;
  SetFatalHook(CountingHook);
  SetFatalEnd(ThrowEnd);
  for (int run = 0; run < 2; ++run) {
    testing::internal::CaptureStdout();
    int code = 0;
    try {
      Errout("Unknown Account: ", "Home");
    } catch (const Ended& e) {
      code = e.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Line 7:  Unknown Account: Home\n");
    EXPECT_EQ(code, 5);
  }
  EXPECT_EQ(hook_runs, 1);
  SetFatalEnd(nullptr);
}

// Every line reaches standard output in one write, so that a crash loses
// no finished line and nothing else written meanwhile lands inside one:
// standard output is a packet socket here, which keeps each write a packet.
TEST(Log, EachLineIsOneWrite) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  std::fflush(stdout);
  const int saved = ::dup(1);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(pair[0], 1), 1);
  LogMode = kAudit;
  nstmt = 7;
  Basedir[0] = '\0';
  const char fixed[4] = {'a', 'b', 'c', 'd'};
  LogLine(kAudit, "Deleting: ", "HOME.ACT\\INBOX.FLD\\M1.MSG");
  LogLine(kWarn, 12u, "   files indexed; ", fixed, " ", SysError{sys::ERROR_ACCESS_DENIED});
  LogLine(kDetail, "below the log mode");
  OutHold("Held header");
  LogLine(kFailure, "after the held line");
  SetFatalEnd(ThrowEnd);
  try {
    Errout("Unknown Account: ", "Home");
  } catch (const Ended&) {
  }
  SetFatalEnd(nullptr);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(pair[0]);
  std::vector<std::string> writes;
  char buf[4096];
  for (ssize_t n; (n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) writes.emplace_back(buf, n);
  ::close(pair[1]);
  const std::vector<std::string> want = {
      "Deleting: HOME.ACT\\INBOX.FLD\\M1.MSG\n",
      "12   files indexed; abcd " + CodeText(sys::ERROR_ACCESS_DENIED) + "\n",
      "Held header\n",
      "after the held line\n",
      "Line 7:  Unknown Account: Home\n",
  };
  EXPECT_EQ(writes, want);
}

// An end that returns does not let Errout return: the program exits as
// without one.
TEST(LogDeath, FatalEndThatReturnsStillExitsWithCode5) {
  EXPECT_EXIT(
      {
        StdoutToStderr();
        nstmt = 3;
        Basedir[0] = '\0';
        SetFatalEnd(ReturningEnd);
        Errout("Store in use.");
      },
      testing::ExitedWithCode(5), FatalLine("Store in use.", 3) + "(.|\n)*end returned\n");
}

}  // namespace
