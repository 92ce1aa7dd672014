#include "torvex/driver/log.h"

#include <gtest/gtest.h>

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

TEST(LogDeath, ErroutIgnoresSilentModeAndCutsAt256) {
  EXPECT_EXIT(
      {
        LogMode = kSilent;
        nstmt = 12;
        Basedir[0] = '\0';
        Errout("Unknown Folder: ", std::string(300, 'x'));
      },
      testing::ExitedWithCode(5), "^12");
  testing::internal::CaptureStdout();
  EXPECT_EXIT(Errout("Unknown Folder: ", std::string(300, 'x')), testing::ExitedWithCode(5), "");
  testing::internal::GetCapturedStdout();
}

}  // namespace
