// Compiling whole configurations against stores on disk: discovery, every
// statement, the errors with their texts and numbers, and the checks before
// the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/harness.h"
#include "tools/storebuilder.h"

namespace fs = std::filesystem;
using storebuilder::SettingsKind;
using storebuilder::StoreBuilder;

namespace {

// Home (ACCT.INI): Inbox with 2001, Old Mail, Sent Mail, and a folder whose
// FOLDER.INI is empty (with a sub-folder of its own); Work (only ACCT.CFG,
// directories in lower case): Inbox, Projects with Archive, and a
// sub-folder of Projects that is also called Inbox.
class ConfigTest : public testing::Test {
 protected:
  // Runs before each test on a new fixture, so a test may lock, replace or remove files of the
  // store without affecting the others.
  void SetUp() override {
    // The blank in the name means a BASE statement for this store has to quote its path.
    base_ = dir_.path() + "/Mail Store";
    StoreBuilder b(base_);
    // Run mode ends with code 3 when this file is missing, so the tests of a free client depend on
    // it.
    b.WriteClientExe();
    auto& home = b.AddAccount("HOME.ACT", "Home", SettingsKind::kIni, "  \xB0");
    auto& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
    b.AddFolder(inbox, "2001.FLD", "2001");
    b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    b.AddFolder(home, "SENT.FLD", "Sent Mail");
    // The folder is added first and its FOLDER.INI emptied afterwards. Discovery then reports
    // HOME.ACT\BROKEN.FLD as invalid, a line that several tests expect, and FOLDER = "Broken" is
    // unknown.
    auto& broken = b.AddFolder(home, "BROKEN.FLD", "Broken");
    b.WriteFile(broken, "FOLDER.INI", "");
    b.AddFolder(broken, "HIDDEN.FLD", "Hidden");
    auto& work = b.AddAccount("work.act", "Work", SettingsKind::kCfg);
    b.AddFolder(work, "inbox.fld", "Inbox");
    auto& projects = b.AddFolder(work, "projects.fld", "Projects");
    b.AddFolder(projects, "archive.fld", "Archive");
    // Shares its display name with the account's top Inbox, so a copy between the two shows that
    // folders are told apart by more than their name.
    b.AddFolder(projects, "pin.fld", "Inbox");
  }

  // Runs a configuration whose first statement is the BASE of the store.
  RunResult Compile(const std::string& statements, std::vector<std::string> extra = {}) {
    // BASE takes number 1, so the first statement a test passes is number 2 in error messages. The
    // file is rewritten on each call, which lets one test compile several configurations.
    std::string cfg = dir_.Write("t.cfg", "BASE = \"" + base_ + "\"\n" + statements);
    // The configuration file has to be the first argument; a run mode in extra follows it.
    extra.insert(extra.begin(), cfg);
    return RunTorvex(extra, At(dir_.path()));
  }

  TempDir dir_;
  std::string base_;
};

// The last n lines of standard output.
std::vector<std::string> Tail(const RunResult& r, std::size_t n) {
  std::vector<std::string> lines = Lines(r.out);
  // With n lines or fewer the whole output is returned, so a comparison with a longer list fails
  // instead of reading before the start.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

TEST_F(ConfigTest, ExampleConfigurationCompiles) {
  RunResult r = Compile(
      "LOGMODE = AUDIT\n"
      "MODE = CHECKOUT\n"
      "OLD = AGE > 90D\n"
      "BIG = SIZE > 200000\n"
      "ADS = { FROM_ADDR = \"offers\" } OR { SUBJECT = \"special offer\" }\n"
      "ACCOUNT = \"Home\"\n"
      "FOLDER = \"Inbox\"\n"
      "DELETE = ADS\n"
      "MOVE = OLD = \"Old Mail\"\n"
      "FOLDER = \"Sent Mail\"\n"
      "ARCHIVE = BIG OLD\n"
      "REINDEX = READ\n"
      "MESSAGEINDEX =\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
            (std::vector<std::string>{"Invalid Folder Directory: HOME.ACT\\BROKEN.FLD: FOLDER.INI is empty", "", "Base Directory: " + base_,
                                      "Run mode selected: Check Out"}));
  EXPECT_EQ(r.err, "");
}

// Every error of the statements, with the number of the statement that
// made it (BASE is statement 1). A refusal begins with the text it always
// had, then names the word and the fix.
TEST_F(ConfigTest, Errors) {
  const std::string form = "a condition is IDENTIFIER OPERATOR VALUE, as SUBJECT = \"text\"";
  const std::string braces = "every condition but the last is written in braces: X = { AGE > 30D } AND { SUBJECT = \"x\" }";
  const std::string identifiers = "AGE, FROM_ADDR, FROM_NAME, SUBJECT, TO_ADDR, STATUS, SIZE or TO_NAME";
  struct Case {
    const char* statements;
    std::vector<std::string> tail;
  } cases[] = {
      {"MODE = RUNNING\n", {"Line 2:  Invalid Mode Spec.: RUNNING; use CHECKOUT, RUN, FORCE or VERIFY"}},
      // A mistyped keyword, with the keyword it stands for.
      {"ACOUNT = \"Home\"\n", {"Line 2:  Incomplete boolean expression: unknown keyword ACOUNT; did you mean ACCOUNT?"}},
      {"DELEET = SPAM\n", {"Line 2:  Incomplete boolean expression: unknown keyword DELEET; did you mean DELETE?"}},
      {"MOOVE = OLD = \"Old Mail\"\n",
       {"Unknown Identifier: OLD", "Line 2:  Unknown identifier: unknown keyword MOOVE; did you mean MOVE?"}},
      {"FOO = BAR\n",
       {"Line 2:  Incomplete boolean expression: unknown keyword FOO, or BAR no identifier of a condition (" +
        identifiers + ")"}},
      // Braces: the rule, and every brace with its partner.
      {"X = ( AGE > 30D ) AND ( SUBJECT = \"x\" )\n",
       {"Line 2:  Invalid Logical Operator: SUBJECT where AND or OR must stand; " + braces + "; parentheses group nothing"}},
      {"X = { AGE > 30D } AND { SUBJECT = \"x\" } }\n", {"Line 2:  Unbalanced braces: a } without its {; " + braces}},
      {"X = AGE > 30D }\n", {"Line 2:  Unbalanced braces: a } without its {; " + braces}},
      {"X = { AGE > 30D\n", {"Line 2:  Unbalanced braces: a { without its }; " + braces}},
      {"X = { { AGE > 1D } OR { SIZE > 1 } } AND { SIZE > 2 }\n",
       {"Line 2:  Unknown identifier: { inside braces; braces do not nest: " + braces}},
      {"LOGMODE = LOUD\n", {"Line 2:  Invalid Logmode Spec."}},
      {"ACCOUNT = HOME\n", {"Line 2:  Unknown Account: HOME"}},
      {"ACCOUNT =\n", {"Line 2:  Account-name not given."}},
      {"FOLDER =\n", {"Line 2:  Folder-name not given."}},
      {"FOLDER = \"Inbox\"\n", {"Line 2:  Account not established."}},
      {"ACCOUNT = \"Home\"\nFOLDER = \"2001\"\n", {"Line 3:  Unknown Folder: 2001"}},
      {"ACCOUNT = \"Home\"\nFOLDER = \"Inbox\" \"2002\"\n", {"Line 3:  Unknown Folder: 2002"}},
      {"ACCOUNT = \"Home\"\nFOLDER = \"Broken\"\n", {"Line 3:  Unknown Folder: Broken"}},
      {"ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = BOGUS\n", {"Line 4:  Invalid Index Option"}},
      {"ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nTHREADSUBJ = 1\n", {"Line 4:  Invalid Index Option"}},
      {"ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = OLD\n", {"Line 4:  Unknown Specification Name: OLD"}},
      {"OLD = AGE > 2D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nMOVE = OLD Nobody \"Inbox\"\n",
       {"Unknown Account: NOBODY", "Line 5:  Unknown Account Name "}},
      {"OLD = AGE > 2D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nCOPY = OLD = \"Inbox\"\n",
       {"Line 5:  Can't move/copy to same folder."}},
      {"X = BOGUS = 1\n",
       {"Unknown Identifier: BOGUS", "Line 2:  Unknown identifier: BOGUS; a condition begins with " + identifiers}},
      {"X = { SIZE > 1 } AND { BOGUS = 1 }\n",
       {"Unknown Identifier: BOGUS", "Line 2:  Unknown identifier: BOGUS; a condition begins with " + identifiers}},
      {"X = SUBJECT \"a\"\n", {"Line 2:  Incomplete boolean expression: SUBJECT wants an operator and a value; " + form}},
      {"X = SUBJECT ~ \"a\"\n", {"Line 2:  Incomplete boolean expression: SUBJECT wants an operator and a value; " + form}},
      {"X = SUBJECT SUBJECT \"a\"\n",
       {"Line 2:  Expected relational operator: SUBJECT after SUBJECT; the operators are =, ^, > and <"}},
      {"X = AGE > D\n", {"Line 2:  Invalid time value"}},
      {"X = AGE > 10W\n", {"Line 2:  Time value must have 'd' or 'h' suffix."}},
      {"X = AGE > 1X0D\n", {"Line 2:  Non-numeric time value."}},
      {"X = STATUS = 3\n", {"Line 2:  Invalid Status Type"}},
      {"X = SIZE > 1K\n", {"Line 2:  Invalid size."}},
      {"X = FROM_ADDR = \"a\" AND TO_ADDR = \"b\"\n",
       {"Line 2:  Invalid Logical Operator: TO_ADDR where AND or OR must stand; " + braces}},
      // The choices for what the language leaves open.
      {"BASE = \"" "/\"\n", {"Line 2:  Only one BASE statement is allowed."}},
      {"X =\n", {"Line 2:  Incomplete boolean expression: X = wants a condition; " + form}},
      {"X = { SIZE > 1 } AND\n", {"Line 2:  Incomplete boolean expression: the selection ends in AND or OR; " + form}},
      {"ABCDEFGHIJKLMNOPQRST = SIZE > 1\n", {"Line 2:  Specification name too long: ABCDEFGHIJKLMNOPQRST"}},
      {"X = AGE > 178956971D\n", {"Line 2:  Invalid time value"}},
      {"X = SIZE > 4294967296\n", {"Line 2:  Invalid size."}},
      {"X = SIZE > 1\nDELETE = X\n", {"Line 3:  Folder not established."}},
      {"ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE =\n", {"Line 4:  Specification name not given."}},
      {"X = SIZE > 1\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nMOVE = X Home\n",
       {"Line 5:  Destination folder not given."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements);
    RunResult r = Compile(c.statements);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(Tail(r, c.tail.size()), c.tail);
  }
}

// These configurations are written directly, since Compile would put a valid BASE in front and the
// statement under test would be refused as a second one. The unquoted /srv/mail fails because '/'
// splits it into several tokens.
TEST_F(ConfigTest, BaseErrors) {
  struct Case {
    std::string config;
    std::string last;
  } cases[] = {
      {"BASE = C:\\MAIL\n", "Line 1:  Unable to set default disk."},
      {"BASE = \"" + dir_.path() + "/nothing\"\n",
       "Line 1:  Unable to change to Base directory. " + dir_.path() + "/nothing: code 3 (No such directory)"},
      {"BASE = /srv/mail\n", "Line 1:  Base directory must be one token; quote a path with '/' or blanks."},
      {"BASE =\n", "Line 1:  Base directory not given."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    RunResult r = RunTorvex({dir_.Write("b.cfg", c.config)}, At(dir_.path()));
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(Tail(r, 1), std::vector<std::string>{c.last});
  }
}

// Names of directories and files are found whatever their case; display
// names are compared byte for byte.
TEST_F(ConfigTest, FindsAccountsAndFoldersByDisplayName) {
  // Exit code 0 requires every name here to be resolved. The COPY goes from Projects\Inbox to the
  // Inbox at the top of the same account, = standing for the current account, and must not be
  // refused as the same folder. The MOVE names another account first and then the folder path, one
  // name for each level.
  RunResult r = Compile(
      "X = SIZE > 1\n"
      "ACCOUNT = \"Work\"\n"
      "FOLDER = \"Projects\" \"Inbox\"\n"
      "COPY = X = \"Inbox\"\n"
      "MOVE = X \"Home\" \"Inbox\" \"2001\"\n"
      "FOLDER = \"Projects\" \"Archive\"\n"
      "THREADSUBJ = SENT\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The directory has neither accounts nor a client. That is no error in itself, but an ACCOUNT
// statement then has nothing to match.
TEST_F(ConfigTest, BaseWithoutAccounts) {
  std::string empty = dir_.path() + "/empty";
  fs::create_directories(empty);
  std::string cfg = dir_.Write("e.cfg", "BASE = \"" + empty + "\"\nLOGMODE = SILENT\n");
  RunResult r = RunTorvex({cfg}, At(dir_.path()));
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1], "Assuming a single account.");  // written whatever the log mode, without a line end
  // Without LOGMODE this time. The fatal message continues the unfinished line, so both texts are
  // expected as one.
  cfg = dir_.Write("e.cfg", "BASE = \"" + empty + "\"\nACCOUNT = \"Home\"\n");
  r = RunTorvex({cfg}, At(dir_.path()));
  EXPECT_EQ(Tail(r, 1), std::vector<std::string>{"Assuming a single account.Line 2:  Unknown Account: Home"});
}

// An account may have ACCT.INI, like Home, or only ACCT.CFG, like Work; with neither, the message
// names ACCT.CFG. The configuration is BASE alone, so the failure arises while the accounts are
// discovered and carries number 1.
TEST_F(ConfigTest, AccountSettingsFileMissing) {
  fs::create_directories(base_ + "/EMPTY.ACT");
  RunResult r = Compile("");
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(Tail(r, 2), (std::vector<std::string>{"Unable to open file EMPTY.ACT\\ACCT.CFG: 2 (No such file or directory)",
                                                  "Line 1:  Account .INI error."}));
}

TEST_F(ConfigTest, DebugDisplays) {
  // LOGMODE has to come before BASE, because discovery runs as part of the BASE statement and its
  // details would otherwise be missing. Compile puts BASE first and so cannot be used.
  std::string cfg = dir_.Write("d.cfg", "LOGMODE = DEBUG\nBASE = \"" + base_ + "\"\nACCOUNT = \"Home\"\n");
  RunResult r = RunTorvex({cfg}, At(dir_.path()));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Looks for fragments anywhere in the output; their order and the values after them are not
  // checked.
  for (const char* text : {"BuildFold: HOME.ACT", "Num of dir entries: ", "Copying Dir. Entry of length ",
                           "Folder-desc: ", "Account-desc: ", "Account-name: ",
                           "DirList Build returns NIL -- leaf node assumed", "BuildFold: HOME.ACT\\INBOX.FLD\\2001.FLD"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  // The dumps and the hexadecimal entry lengths go to standard error.
  EXPECT_NE(r.err.find("0AH"), std::string::npos) << r.err;  // "INBOX.FLD" and such: 9 or 10 characters
  EXPECT_NE(r.err.find("|Home"), std::string::npos) << r.err;
}

// The checks after the configuration: base directory, run mode, the client.
class GuardTest : public ConfigTest {
 protected:
  // An empty arg adds no argument at all, so the mode of the file stands; any other value is
  // passed as the run mode and overrides it.
  RunResult RunMode(const std::string& file_mode, const std::string& arg = "") {
    std::vector<std::string> extra;
    if (!arg.empty()) extra.push_back(arg);
    return Compile("MODE = " + file_mode + "\n", extra);
  }
};

// The first row has the file's mode alone; in the others the argument differs from the file and
// wins, whatever its case.
TEST_F(GuardTest, ModesWithAFreeClient) {
  struct Case {
    std::string file_mode, arg, line;
  } cases[] = {
      {"CHECKOUT", "", "Run mode selected: Check Out"},
      {"CHECKOUT", "run", "Run mode selected: Run (execute)"},
      {"FORCE", "checkout", "Run mode selected: Check Out"},
      {"RUN", "Force", "Run mode selected: Forced Execution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_mode + " " + c.arg);
    RunResult r = RunMode(c.file_mode, c.arg);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> lines = Lines(r.out);
    // Searches all lines, since discovery and the base directory write theirs as well.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.out;
  }
}

// The three parts share one store and build on each other: the lock is released before the file is
// replaced, and the file is removed last.
TEST_F(GuardTest, RunModeRefusesWhenTheClientIsNotFree) {
  const std::string exe = base_ + "/QUILLO.EXE";
  const std::string refused = "QUILLO is running; no action will be taken.";
  {
    SCOPED_TRACE("locked by another process");
    int fd = open(exe.c_str(), O_RDONLY);
    // A flock lock belongs to this open file, so it conflicts with one requested through the
    // program's own open. A shared lock is already enough to make Run refuse. A failed open is
    // caught here too, as flock fails on -1.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    RunResult r = RunMode("RUN");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(LastLine(r), refused);
    // The lock is still held for both calls, which shows that only Run is stopped by it.
    r = RunMode("FORCE");
    EXPECT_EQ(r.exit_code, 0) << "Force mode goes ahead";
    r = RunMode("CHECKOUT");
    EXPECT_EQ(r.exit_code, 0);
    // Without this the next part would be refused because of the lock and prove nothing about a
    // running program.
    close(fd);
  }
  {
    SCOPED_TRACE("being executed");
    // Puts a real executable in place of the client; copy_file would fail on the existing file
    // without overwrite_existing.
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    pid_t pid;
    char arg0[] = "QUILLO.EXE";
    // Seconds to sleep, long enough to outlast the run below, which is when the file must be
    // executing.
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    RunResult r = RunMode("RUN");
    // Killed and reaped before the checks, so that no process is left behind and the file is no
    // longer being executed when Run is tried again.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(LastLine(r), refused);
    EXPECT_EQ(RunMode("RUN").exit_code, 0) << "free again once it ended";
  }
  {
    SCOPED_TRACE("missing: said so, and only Run stops");
    fs::remove(exe);
    // Run adds its refusal to this text on the same line, while Checkout and Force write it as a
    // line of its own and go on.
    const std::string missing = "QUILLO.EXE not found in the base directory " + base_;
    RunResult r = RunMode("RUN");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(LastLine(r), missing + "; no action will be taken.");
    for (const char* mode : {"CHECKOUT", "FORCE"}) {
      r = RunMode(mode);
      EXPECT_EQ(r.exit_code, 0) << mode;
      std::vector<std::string> lines = Lines(r.out);
      EXPECT_NE(std::find(lines.begin(), lines.end(), missing), lines.end()) << r.out;
    }
  }
}

TEST_F(GuardTest, ForcedExecutionShowsUnderWarnLogMode) {
  RunResult r = Compile("LOGMODE = WARN\nMODE = FORCE\n");
  EXPECT_EQ(r.exit_code, 0);
  // The level-1 line ends are not written: "Forced Execution" stands alone,
  // without its own line end.
  EXPECT_EQ(Tail(r, 2), (std::vector<std::string>{"Invalid Folder Directory: HOME.ACT\\BROKEN.FLD: FOLDER.INI is empty", "Forced Execution"}));
  EXPECT_TRUE(r.out.ends_with("Forced Execution")) << r.out;
}

}  // namespace
