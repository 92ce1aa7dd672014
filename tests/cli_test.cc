// The program's command line, start-up lines and exit codes.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>


#include "tests/harness.h"

namespace {

// "TORVEX: $Revision: 1.11 $  MM-DD-YYYY  HH:MM:SS", digits where the
// shape has '9'.
bool IsHeader(const std::string& line) {
  const std::string shape = "TORVEX: $Revision: 1.11 $  99-99-9999  99:99:99";
  if (line.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

const std::vector<std::string> kUsage = {
    "Usage:  torvex config_file <run_mode>",
    "               config_file mandatory",
    "        run_mode optional Checkout/Run/Force/Verify",
};

TEST(Cli, WrongArgumentCountWritesHeaderAndUsage) {
  TempDir dir;
  std::string cfg = dir.Write("t.cfg", "MODE = RUN\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {cfg, "run", "extra"}}) {
    RunResult r = RunTorvex(args, At(dir.path()));
    SCOPED_TRACE(args.size());
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(IsHeader(lines[0])) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), kUsage);
    EXPECT_EQ(r.err, "");
  }
}

// --help and --version answer alone, on standard output, with exit 0 and no
// header; anything else, or either beside another argument, keeps its
// meaning (a configuration file of that name is read).
TEST(Cli, HelpAndVersion) {
  TempDir dir;
  dir.Write("--help", "MODE = RUN\n");
  std::vector<std::string> help = kUsage;
  help.push_back("        torvex --help | --version");
  help.push_back("Verify checks the whole store and changes nothing (exit 4: a problem found).");
  help.push_back("RESTORE = SPEC brings a folder's archived messages that SPEC selects back.");
  help.push_back("See torvex(1) and torvex.cfg(5).");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;  // all of standard output; empty: not checked
  } cases[] = {
      {{"--help"}, 0, help},
      {{"--version"}, 0, {"torvex 1.11"}},
      {{"./--help"}, 2, {}},
      {{"--help", "run"}, 2, {}},
      {{"--version", "run"}, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = RunTorvex(c.args, At(dir.path()));
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
    }
    if (!c.lines.empty()) {
      EXPECT_EQ(Lines(r.out), c.lines);
    } else {
      EXPECT_TRUE(IsHeader(Lines(r.out).at(0))) << r.out;
    }
  }
}

TEST(Cli, HeaderShowsTodaysDate) {
  RunResult r = RunTorvex({});
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char date[16];
  strftime(date, sizeof date, "%m-%d-%Y", &tm);
  EXPECT_NE(r.out.find(std::string("  ") + date + "  "), std::string::npos) << r.out;
}

// What a configuration that yields no buffer gives: the open message where
// there is one, the fatal line with the number 0 on standard error, exit 5.
TEST(Cli, ConfigurationFailure) {
  TempDir dir;
  dir.Write("sub/x", "");
  std::string empty = dir.Write("empty.cfg", "");
  struct Case {
    std::string name;
    std::string path;
    bool open_message;
    std::string reason;
  } cases[] = {
      {"missing", dir.path() + "/missing.cfg", true, "2 (No such file or directory)"},
      {"empty", empty, false, ""},
      {"directory", dir.path() + "/sub", true, "5 (Access denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunTorvex({c.path}, At(dir.path()));
    EXPECT_EQ(r.exit_code, 5);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), c.open_message ? 3u : 2u) << r.out;
    if (c.open_message) {
      EXPECT_EQ(lines[1], "Unable to open file " + c.path + ": " + c.reason);
    }
    EXPECT_EQ(lines.back(), "Line 0:  Configuration Failure.");
    EXPECT_EQ(r.err, "0\n");
  }
}

TEST(Cli, ConfigurationLockedByAnotherProcessIsRefused) {
  TempDir dir;
  std::string cfg = dir.Write("t.cfg", "MODE = RUN\n");
  int fd = open(cfg.c_str(), O_RDWR);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  RunResult r = RunTorvex({cfg}, At(dir.path()));
  close(fd);
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.out.find("Unable to open file " + cfg), std::string::npos) << r.out;
}

// A configuration the user may read but not write compiles.
TEST(Cli, ReadOnlyConfigurationCompiles) {
  TempDir dir;
  std::string cfg = dir.Write("t.cfg", "MODE = RUN\n");
  chmod(cfg.c_str(), 0444);
  RunResult r = RunTorvex({cfg}, AsNobody(dir.path()));
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_EQ(LastLine(r), "Basedir QUILLO.EXE directory not specified.");
}

TEST(Cli, NoBaseDirectoryEndsWithCode2BeforeTheRunModeLines) {
  TempDir dir;
  std::string cfg = dir.Write("t.cfg", "MODE = FORCE\n");
  RunResult r = RunTorvex({cfg}, At(dir.path()));
  EXPECT_EQ(r.exit_code, 2);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1], "Basedir QUILLO.EXE directory not specified.");
}

// A silent run that fails still says why, after the header.
TEST(Cli, SilentLogStillShowsAFailure) {
  TempDir dir;
  std::string cfg = dir.Write("t.cfg", "LOGMODE = SILENT\nMESSAGEINDEX =\n");
  RunResult r = RunTorvex({cfg}, At(dir.path()));
  EXPECT_EQ(r.exit_code, 2);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_TRUE(IsHeader(lines[0]));
  EXPECT_EQ(lines[1], "Basedir QUILLO.EXE directory not specified.");
}

// The command line's mode comes after the whole file; a bad one is fatal,
// named as the command line's (statement 0).
TEST(Cli, RunModeArgument) {
  TempDir dir;
  std::string cfg = dir.Write("t.cfg", "# modes\nMODE = FORCE\n\nLOGMODE = AUDIT\n");
  struct Case {
    std::string arg;
    int code;
    std::string last_line;
  } cases[] = {
      {"checkout", 2, "Basedir QUILLO.EXE directory not specified."},
      {"Run", 2, "Basedir QUILLO.EXE directory not specified."},
      {"FORCE", 2, "Basedir QUILLO.EXE directory not specified."},
      // The word is the command line's: no statement of the file is named.
      {"running", 5, "Line 0:  Invalid Mode Spec.: running on the command line; use Checkout, Run, Force or Verify"},
      {"Chekout", 5, "Line 0:  Invalid Mode Spec.: Chekout on the command line; use Checkout, Run, Force or Verify"},
      {"\"RUN\"", 5, "Line 0:  Invalid Mode Spec.: \"RUN\" on the command line; use Checkout, Run, Force or Verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = RunTorvex({cfg, c.arg}, At(dir.path()));
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(LastLine(r), c.last_line);
    EXPECT_EQ(r.err, c.code == 5 ? "0\n" : "");
  }
}

}  // namespace
