// Reading the configuration file: statements, tokens and the numbers that
// fatal errors carry.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

// A row is a whole configuration file and what the program must answer to it. No row sets a base
// directory that works, so a file whose statements are all accepted ends with code 2, and a
// rejected statement ends with code 5.
struct Case {
  const char* name;
  std::string config;
  int code;
  std::string last_line;  // of standard output
  std::string err;        // the statement number, also on standard error
};

// The last line when every statement was accepted but none gave a base directory, so in this file
// it means that reading succeeded.
const std::string kNoBase = "Basedir QUILLO.EXE directory not specified.";

// MODE, = and RUN are already three tokens, so the loop starts at 3 and adds n - 3 more: 29 for n
// = 32, 30 for n = 33. An n below 3 still gives three tokens.
std::string TokenList(int n) {
  std::string s = "MODE = RUN";
  for (int i = 3; i < n; ++i) s += " A";
  return s + "\n";
}

TEST(ConfigReader, StatementsAndTheirNumbers) {
  const Case cases[] = {
      {"comment and empty lines count", "# c\n\n#d\nBASE C:\\MAIL\n", 5, "Line 4:  Equal sign in illegal position", "4\n"},
      {"semicolons count as statements", "MODE = RUN; MODE = RUN;BASE\tx\n", 5, "Line 3:  Equal sign in illegal position", "3\n"},
      {"one token is ignored", "MESSAGEINDEX\nBOGUS\n= \n", 2, kNoBase, ""},
      {"case-insensitive words", "mode = run\nlogmode = warn\n", 2, kNoBase, ""},
      {"no final line feed", "MODE = RUN\nMODE = RUNNING", 5, "Line 2:  Invalid Mode Spec.: RUNNING; use CHECKOUT, RUN, FORCE or VERIFY", "2\n"},
      {"carriage returns are separators", "MODE = RUN\r\nLOGMODE = WARN\r\n", 2, kNoBase, ""},
      {"text after Ctrl-Z is ignored", "MODE = RUN\n\x1a" "BASE nonsense\n", 2, kNoBase, ""},
      {"Ctrl-Z ends a comment and the file", "#x\x1a\nBASE nonsense\n", 2, kNoBase, ""},
      {"quoted word keeps its quote mark", "MODE = \"RUN\"\n", 5, "Line 1:  Invalid Mode Spec.: \"RUN; use CHECKOUT, RUN, FORCE or VERIFY", "1\n"},
      {"a quote runs to the end of its statement", "MODE = \"RUN\nMODE = RUN\n", 5, "Line 1:  Invalid Mode Spec.: \"RUN; use CHECKOUT, RUN, FORCE or VERIFY", "1\n"},
      {"no blanks needed around =", "MODE=RUN\n", 2, kNoBase, ""},
      {"indented # is no comment", "  # MODE RUN\n", 5, "Line 1:  Equal sign in illegal position", "1\n"},
      {"mid-line # is a separator", "MO#DE = RUN\n", 5, "Line 1:  Equal sign in illegal position", "1\n"},
      {"32 tokens are accepted", TokenList(32), 2, kNoBase, ""},
      {"33 tokens are not", "\n" + TokenList(33), 5, "Line 2:  More than 32 tokens in statement.", "2\n"},
      {"33rd token a special character", "\nMODE = RUN A A A A A A A A A A A A A A A A A A A A A A A A A A A A A {\n", 5,
       "Line 2:  More than 32 tokens in statement.", "2\n"},
      {"a statement missing its value", "MODE =\n", 5, "Line 1:  Invalid Mode Spec.: nothing; use CHECKOUT, RUN, FORCE or VERIFY", "1\n"},
      {"keywords in any case", "\nbase = c:\\mail\n", 5, "Line 2:  Unable to set default disk.", "2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunResult r = RunTorvex({dir.Write("t.cfg", c.config)}, At(dir.path()));
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_EQ(LastLine(r), c.last_line);
    EXPECT_EQ(r.err, c.err);
  }
}

// Detail lines follow the mode in force when a statement starts. The first LOGMODE is therefore
// silent, the second shows, and the last one still shows although it switches to WARN.
TEST(ConfigReader, DebugLogShowsDetailAfterTheLogmodeStatement) {
  TempDir dir;
  std::string cfg = dir.Write("t.cfg", "LOGMODE = DEBUG\nLOGMODE = DEBUG\nMESSAGEINDEX =\nLOGMODE = WARN\n");
  RunResult r = RunTorvex({cfg}, At(dir.path()));
  std::vector<std::string> lines = Lines(r.out);
  std::vector<std::string> expected = {"Loading:" + cfg, "Logmode...", "...Message-Index..", "Logmode...", kNoBase};
  // "Loading:" is a detail line written under the default AUDIT mode: absent.
  expected.erase(expected.begin());
  // Skips the header and compares everything after it, so an extra detail line fails too.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected) << r.out;
}

}  // namespace
