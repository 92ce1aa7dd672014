#include "torvex/driver/log.h"

#include <gtest/gtest.h>

#include "tests/fatal_line.h"
#include "torvex/driver/globals.h"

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

// The message and its detail are cut to 256 characters together, and the
// fatal line is written whatever the log mode.
TEST(LogDeath, ErroutIgnoresSilentModeAndCutsAt256) {
  const std::string cut = "Unknown Folder: " + std::string(240, 'x');
  const std::uint8_t modes[] = {kSilent, kAudit};
  for (std::uint8_t mode : modes) {
    SCOPED_TRACE(int(mode));
    EXPECT_EXIT(
        {
          StdoutToStderr();
          LogMode = mode;
          nstmt = 12;
          Basedir[0] = '\0';
          Errout("Unknown Folder: ", std::string(300, 'x'));
        },
        testing::ExitedWithCode(5), FatalLine(cut, 12));
  }
}

}  // namespace
