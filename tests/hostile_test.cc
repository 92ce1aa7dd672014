// Stores that anything may have written to: paths at the length limit,
// index lines with odd bytes or naming the store's own files, names zip
// could misread, second spellings, symbolic links, and a fatal stop with
// the zip list open. Each run ends with the store whole (CheckStore) and
// nothing outside what the configuration asks touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"
#include "tools/storebuilder.h"

namespace fs = std::filesystem;
using storebuilder::Folder;
using storebuilder::StoreBuilder;

namespace {

class HostileTest : public StoreTest {
 protected:
  // Without TMP: the zip list goes to the base directory, where a run must
  // not leave it.
  RunResult Run(const std::string& statements, const std::string& mode = "Run") {
    return Torvex(statements, mode, {"TMP"});
  }

  static bool Logged(const RunResult& r, const std::string& text) { return r.out.find(text) != std::string::npos; }
};

// ---- paths at the length limit ------------------------------------

// A folder directory of 249 to 259 characters: re-indexed and archived
// with every working file named whole, none cut short into another name.
TEST_F(HostileTest, FolderPathsUpToTheLimitAreNamedWhole) {
  for (std::size_t length : {249u, 252u, 254u, 255u, 256u, 257u, 258u, 259u}) {
    SCOPED_TRACE(length);
    auto& b = NewStore();
    auto& home = b.AddAccount("HOME.ACT", "Home");
    const std::string dirName = std::string(length - 9 - 4, 'L') + ".FLD";  // "HOME.ACT\" + name
    auto& f = b.AddFolder(home, dirName, "Long");
    ASSERT_EQ(f.dir.size(), length);
    std::string old = b.AddMessage(f, Mail("a@example.com", "old", kOld));
    std::string recent = b.AddMessage(f, Mail("b@example.com", "recent", kRecent));
    b.Flush();
    const std::string recentLine = BagLines(Bag(f)).back();

    RunResult r = Run("OLD = AGE > 730D\nMESSAGEINDEX =\nACCOUNT = \"Home\"\nFOLDER = \"Long\"\n"
                      "REINDEX = READ\nARCHIVE = OLD\n");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_EQ(Entries(f.path), Sorted({"FOLDER.BAG", "FOLDER.INI", "TORVEX.ZIP", recent}));
    EXPECT_EQ(MembersOf(f.path / "TORVEX.ZIP"), (std::vector<std::string>{old, "TORVEX.BAG"}));
    ASSERT_EQ(BagLines(Bag(f)).size(), 1u) << Show(Bag(f));
    EXPECT_EQ(FileOf(BagLines(Bag(f)).front()), recent);
    EXPECT_EQ(CheckStore(base_, {Rel(f, old), Rel(f, recent)}), std::vector<std::string>{});
    (void)recentLine;
  }
}

// One character more: the folder is refused by name, and nothing changes.
TEST_F(HostileTest, FolderPathOverTheLimitIsRefusedByName) {
  auto& b = NewStore();
  auto& home = b.AddAccount("HOME.ACT", "Home");
  auto& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
  auto& f = b.AddFolder(home, std::string(260 - 9 - 4, 'L') + ".FLD", "Long");
  b.AddMessage(f, Mail("a@example.com", "old", kOld));
  b.AddMessage(inbox, Mail("a@example.com", "recent", kRecent));
  b.Flush();
  const Snapshot snap = Snap(base_);
  RunResult r = Run("OLD = AGE > 730D\nMESSAGEINDEX =\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = OLD\n");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(Logged(r, "Folder path too long: " + f.dir)) << r.out;
  EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
}

// A TMP path near the limit: the zip list is made and removed under its
// whole name.
TEST_F(HostileTest, LongTmpPathNamesTheZipListWhole) {
  auto [b, home, inbox] = NewHomeStore();
  std::string m = b.AddMessage(inbox, Mail("a@example.com", "old", kOld));
  b.Flush();
  fs::path longTmp = tmp_;
  while (longTmp.string().size() < 250) longTmp /= "T";
  longTmp += std::string(255 - longTmp.string().size(), 'x');
  fs::create_directories(longTmp);
  RunResult r = Torvex("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nARCHIVE = ALL\n", "Run",
                       {"TMP=" + longTmp.string()});
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(MembersOf(inbox.path / "TORVEX.ZIP"), (std::vector<std::string>{m, "TORVEX.BAG"}));
  EXPECT_EQ(Entries(longTmp), std::vector<std::string>{});
  EXPECT_EQ(Entries(longTmp.parent_path()), std::vector<std::string>{longTmp.filename().string()});
}

// ---- index lines -------------------------------------------------

// A NUL inside a line is a byte like any other: the line is measured to
// its line feed wherever it is queued, and reaches the target whole.
TEST_F(HostileTest, LineWithNulMovesCopiesAndArchivesWhole) {
  for (const std::string action : {"MOVE = ALL = \"Old Mail\"", "COPY = ALL = \"Old Mail\"", "ARCHIVE = ALL"}) {
    SCOPED_TRACE(action);
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    std::string m = b.AddMessage(inbox, Mail("a@example.com", "before", kOld));
    b.Flush();
    std::string line = BagLines(Bag(inbox)).front();
    line = WithField(line, 4, std::string("be\0fore", 7));
    b.WriteFile(inbox, "FOLDER.BAG", line);

    RunResult r = Run("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n" + action + "\n");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    if (action.rfind("ARCHIVE", 0) == 0) {
      EXPECT_EQ(Member(inbox.path / "TORVEX.ZIP", "TORVEX.BAG"), line);
      EXPECT_EQ(Bag(inbox), "");
    } else {
      EXPECT_EQ(Bag(old), line);
      EXPECT_EQ(Bag(inbox), action.rfind("COPY", 0) == 0 ? line : "");
    }
    std::vector<std::string> messages = {Rel(action.rfind("MOVE", 0) == 0 ? old : inbox, m)};
    if (action.rfind("COPY", 0) == 0) messages.push_back(Rel(old, m));
    EXPECT_EQ(CheckStore(base_, messages), std::vector<std::string>{});
  }
}

// A line whose file name is one of the store's own files, in any case, is
// never acted on: the file stays, the line stays and is reported. Nor is
// anything but a regular file (a sub-folder's directory).
TEST_F(HostileTest, LinesNamingTheStoresOwnFilesAreKept) {
  const std::vector<std::string> names = {"FOLDER.BAG", "folder.ini", "TORVEX.ZIP", "Torvex.Bag", "DELETE.BAG",
                                          "TMPRVEX3.BAG", "FOLDER.TBG", "folder.obg", "TORVEX.ZBK", "SUB.FLD"};
  for (const std::string action : {"DELETE = ALL", "MOVE = ALL = \"Old Mail\"", "ARCHIVE = ALL"}) {
    SCOPED_TRACE(action);
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    b.AddFolder(inbox, "SUB.FLD", "Sub");
    std::string good = b.AddMessage(inbox, Mail("a@example.com", "good", kOld));
    for (const std::string& n : names)
      b.AddBagBytes(inbox, StoreBuilder::BagLine(Mail("evil@example.com", "own file", kOld), n, 4000));
    b.Flush();
    // What those lines name, where a run can meet it without harm.
    for (const char* f : {"TMPRVEX3.BAG", "FOLDER.TBG", "FOLDER.OBG"}) b.WriteFile(inbox, f, "left here\r\n");
    const std::vector<std::string> lines = BagLines(Bag(inbox));
    const std::vector<std::string> crafted(lines.begin() + 1, lines.end());
    const Snapshot snap = Snap(base_);

    RunResult r = Run("LOGMODE = WARN\nALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n" + action + "\n");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    for (const std::string& n : names) {
      const bool logged = n == "SUB.FLD" ? Logged(r, "Not a message file, line kept: " + Path(inbox, n))
                                         : Logged(r, kSep + n + kSep);
      EXPECT_TRUE(logged) << n << "\n" << r.out;
    }
    EXPECT_EQ(Bag(inbox), Join(crafted)) << Show(Bag(inbox));
    const Snapshot now = Snap(base_);
    for (const auto& [path, bytes] : snap) {
      if (path.rfind("HOME.ACT/INBOX.FLD/", 0) != 0 || path.find(good) != std::string::npos) continue;
      if (path == "HOME.ACT/INBOX.FLD/FOLDER.BAG") continue;
      ASSERT_TRUE(now.count(path)) << path;
      EXPECT_EQ(now.at(path), bytes) << path;
    }
    EXPECT_TRUE(fs::is_directory(inbox.path / "SUB.FLD"));
    EXPECT_FALSE(fs::exists(old.path / "SUB.FLD"));
    EXPECT_FALSE(fs::exists(inbox.path / good));
  }
}

// A FIFO in a message's place: no open may wait for a writer (the run
// would hang, holding the store's lock). Its line is kept and named, and
// the run ends.
TEST_F(HostileTest, FifoInAMessagesPlaceIsNoMessage) {
  for (const std::string action : {"DELETE = ALL", "MOVE = ALL = \"Old Mail\"", "COPY = ALL = \"Old Mail\"",
                                    "ARCHIVE = ALL"}) {
    for (const std::string mode : {"Checkout", "Run"}) {
      SCOPED_TRACE(action + " " + mode);
      auto [b, home, inbox] = NewHomeStore();
      auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
      b.AddBagBytes(inbox, StoreBuilder::BagLine(Mail("a@example.com", "pipe", kOld), "PIPE.MSG", 4000));
      b.Flush();
      ASSERT_EQ(::mkfifo((inbox.path / "PIPE.MSG").c_str(), 0644), 0);
      const std::string before = Bag(inbox);

      RunResult r = Run("LOGMODE = WARN\nALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n" + action + "\n", mode);
      ASSERT_EQ(r.exit_code, 0) << Context(r);
      // A Checkout's copy or archive does not look at the message; a copy
      // refuses what is no file.
      const bool copy = action.rfind("COPY", 0) == 0;
      if (mode == "Run" && copy) {
        EXPECT_TRUE(Logged(r, "Copy failure: " + Path(inbox, "PIPE.MSG"))) << r.out;
      } else if (mode == "Run" || (!copy && action.rfind("ARCHIVE", 0) != 0)) {
        EXPECT_TRUE(Logged(r, "Not a message file, line kept: " + Path(inbox, "PIPE.MSG"))) << r.out;
      }
      EXPECT_EQ(Bag(inbox), before);
      EXPECT_TRUE(fs::is_fifo(inbox.path / "PIPE.MSG"));
      EXPECT_FALSE(fs::exists(old.path / "PIPE.MSG"));
    }
  }
}

// ---- names zip could misread ------------------------------------

// A folder directory whose name holds a line feed would reach zip as two
// names: its messages are not archived, keep their lines, and nothing else
// (the client program in the base directory) goes near zip.
TEST_F(HostileTest, LineFeedInAFolderNameNeverReachesZip) {
  auto& b = NewStore();
  auto& home = b.AddAccount("HOME.ACT", "Home");
  auto& odd = b.AddFolder(home, "X\n..\n..\nQUILLO.EXE\nY.FLD", "Odd");
  std::string m = b.AddMessage(odd, Mail("a@example.com", "old", kOld));
  b.Flush();
  const Snapshot snap = Snap(base_);
  RunResult r = Run("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Odd\"\nARCHIVE = ALL\n");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(Logged(r, "Name unfit for the zip list")) << r.out;
  EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
  EXPECT_FALSE(fs::exists(base_ / "TORVEZIP.LST"));
}

// Wild-card characters in a message's name are taken as they are: only that
// message is archived, not every one the pattern would match.
TEST_F(HostileTest, WildCardsInANameAreNoPattern) {
  auto [b, home, inbox] = NewHomeStore();
  std::string star = b.AddMessage(inbox, [] {
    auto m = Mail("a@example.com", "star", kOld);
    m.fileName = "*.MSG";
    return m;
  }());
  std::string other = b.AddMessage(inbox, Mail("b@example.com", "other", kRecent));
  b.Flush();
  RunResult r = Run("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nARCHIVE = OLD\n");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(MembersOf(inbox.path / "TORVEX.ZIP"), (std::vector<std::string>{"*.MSG", "TORVEX.BAG"}));
  EXPECT_TRUE(fs::exists(inbox.path / other));
  EXPECT_EQ(CheckStore(base_, {Rel(inbox, star), Rel(inbox, other)}), std::vector<std::string>{});
}

// ---- second spellings --------------------------------------------

// A stray folder.bag beside FOLDER.BAG: both are named, and the folder is
// left exactly as it was, also as the target of a move.
TEST_F(HostileTest, SecondSpellingOfTheIndexLeavesTheFolderAlone) {
  auto [b, home, inbox] = NewHomeStore();
  auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  std::string m = b.AddMessage(inbox, Mail("a@example.com", "old", kOld));
  std::string moved = b.AddMessage(old, Mail("b@example.com", "to inbox", kOld));
  b.Flush();
  b.WriteFile(inbox, "folder.bag", "a stray copy\r\n");
  const Snapshot snap = Snap(base_);
  RunResult r = Run("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Old Mail\"\nMOVE = ALL = \"Inbox\"\n"
                    "FOLDER = \"Inbox\"\nDELETE = ALL\n");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(Logged(r, "holds both FOLDER.BAG and folder.bag") || Logged(r, "holds both folder.bag and FOLDER.BAG"))
      << r.out;
  EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
  (void)m, (void)moved;
}

// ---- symbolic links ----------------------------------------------

// Inside the store no link is followed: a linked index, folder directory,
// account directory or message is reported, and what it leads to is
// untouched.
TEST_F(HostileTest, SymbolicLinksAreNotFollowed) {
  enum What { kIndex, kFolderDir, kAccountDir, kMessage, kSettings };
  for (What what : {kIndex, kFolderDir, kAccountDir, kMessage, kSettings}) {
    SCOPED_TRACE(what);
    auto& b = NewStore();
    auto& home = b.AddAccount("HOME.ACT", "Home");
    auto& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
    std::string m = b.AddMessage(inbox, Mail("a@example.com", "old", kOld));
    b.Flush();
    // The outside world: a copy of the account, and a file of its own.
    const fs::path outside = fs::path(dir_.path()) / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::copy(home.path, outside / "HOME.ACT", fs::copy_options::recursive);
    const fs::path outInbox = outside / "HOME.ACT" / "INBOX.FLD";
    std::string statements = "ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = ALL\n";
    switch (what) {
      case kIndex:
        fs::remove(inbox.path / "FOLDER.BAG");
        fs::create_symlink(outInbox / "FOLDER.BAG", inbox.path / "FOLDER.BAG");
        statements = "ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = ALL\n";
        break;
      case kSettings:
        fs::remove(inbox.path / "FOLDER.INI");
        fs::create_symlink(outInbox / "FOLDER.INI", inbox.path / "FOLDER.INI");
        statements = "ACCOUNT = \"Home\"\n";
        break;
      case kFolderDir:
        fs::remove_all(inbox.path);
        fs::create_symlink(outInbox, inbox.path);
        statements = "ACCOUNT = \"Home\"\n";
        break;
      case kAccountDir:
        fs::remove_all(home.path);
        fs::create_symlink(outside / "HOME.ACT", home.path);
        statements = "";
        break;
      case kMessage:
        fs::remove(inbox.path / m);
        fs::create_symlink(outInbox / m, inbox.path / m);
        break;
    }
    const Snapshot outBefore = Snap(outside);
    const Snapshot before = Snap(base_);
    RunResult r = Run(statements);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_TRUE(Logged(r, "Symbolic link not followed")) << r.out;
    EXPECT_EQ(Snap(outside), outBefore) << Diff(outBefore, Snap(outside));
    EXPECT_EQ(Snap(base_), before) << Diff(before, Snap(base_));
    EXPECT_FALSE(Logged(r, "Deleting: ")) << r.out;
  }
}

// A folder's own files are found whatever their spelling: a link standing
// in the place of one, spelt otherwise, is reported under the file's name
// and not followed.
TEST_F(HostileTest, LinksSpeltOtherwiseAreNotFollowed) {
  struct Case {
    std::string file, spelling, statements, line;
  } cases[] = {
      {"FOLDER.INI", "folder.ini", "ACCOUNT = \"Home\"\n",
       "Symbolic link not followed, folder skipped: HOME.ACT\\INBOX.FLD\\FOLDER.INI"},
      {"FOLDER.BAG", "Folder.Bag", "ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = ALL\n",
       "Symbolic link not followed, folder left as it is: HOME.ACT\\INBOX.FLD\\FOLDER.BAG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelling);
    auto [b, home, inbox] = NewHomeStore();
    b.AddMessage(inbox, Mail("a@example.com", "old", kOld));
    b.Flush();
    const fs::path outside = fs::path(dir_.path()) / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::rename(inbox.path / c.file, outside / c.file);
    fs::create_symlink(outside / c.file, inbox.path / c.spelling);
    const Snapshot outBefore = Snap(outside);
    const Snapshot before = Snap(base_);
    RunResult r = Run(c.statements);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_TRUE(Logged(r, c.line)) << r.out;
    EXPECT_FALSE(Logged(r, "Deleting: ")) << r.out;
    EXPECT_EQ(Snap(outside), outBefore) << Diff(outBefore, Snap(outside));
    EXPECT_EQ(Snap(base_), before) << Diff(before, Snap(base_));
  }
}

// ---- names from disk and the program's own files ---------------------

// A directory name holding '\\' is a name, not a path: an account or a
// folder directory so named, which the store's paths would read as a way
// out of the store, is reported and skipped; nothing outside changes.
TEST_F(HostileTest, BackslashNamesFromDiskAreNoPaths) {
  struct Case {
    std::string name;
    std::string where;  // below the base directory
    std::string odd;    // the directory's name
    std::string statements;
  } cases[] = {
      {"folder", "HOME.ACT", "INBOX.FLD\\..\\..\\..\\outside\\EXT.ACT\\FAR.FLD",
       "ALL = SIZE > 0\nMESSAGEINDEX =\nACCOUNT = \"Home\"\nFOLDER = \"Far\"\nDELETE = ALL\nREINDEX = READ\n"},
      {"account", "", "HOME.ACT\\..\\..\\outside\\EXT.ACT",
       "ALL = SIZE > 0\nMESSAGEINDEX =\nACCOUNT = \"Ext\"\nFOLDER = \"Far\"\nDELETE = ALL\nREINDEX = READ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [b, home, inbox] = NewHomeStore();
    b.AddMessage(inbox, Mail("a@example.com", "kept", kRecent));
    auto& ext = b.AddAccount("EXT.ACT", "Ext");
    auto& far = b.AddFolder(ext, "FAR.FLD", "Far");
    b.AddMessage(far, Mail("far@example.com", "outside", kOld));
    b.Flush();
    // The account goes outside the store; a directory of the odd name points
    // the way to it.
    const fs::path outside = fs::path(dir_.path()) / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::rename(ext.path, outside / "EXT.ACT");
    fs::create_directory(base_ / c.where / c.odd);
    const Snapshot outBefore = Snap(outside);
    RunResult r = Run(c.statements);
    EXPECT_TRUE(Logged(r, "Name holds a path separator, skipped: " + (c.where.empty() ? "" : c.where + "\\") + c.odd))
        << r.out;
    EXPECT_FALSE(Logged(r, "Deleting: ")) << r.out;
    EXPECT_EQ(Snap(outside), outBefore) << Diff(outBefore, Snap(outside));
  }
}

// A control byte in a line's file name (a NUL would cut it short to
// another message's name) makes the name no name: the line is kept and
// reported, and the message it seemed to name is not touched.
TEST_F(HostileTest, ControlByteInTheFileNameIsNoName) {
  auto [b, home, inbox] = NewHomeStore();
  std::string ad = b.AddMessage(inbox, Mail("ads@example.com", "ad", kRecent));
  std::string kept = b.AddMessage(inbox, Mail("a@example.com", "kept", kRecent));
  b.Flush();
  std::vector<std::string> lines = BagLines(Bag(inbox));
  lines[0] = WithField(lines[0], 10, kept + std::string("\0X", 2));
  b.WriteFile(inbox, "FOLDER.BAG", Join(lines));
  RunResult r = Run("ADS = FROM_ADDR = \"ads@\"\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = ADS\n");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(Logged(r, "Invalid message file name, line kept in HOME.ACT\\INBOX.FLD")) << r.out;
  EXPECT_TRUE(fs::exists(inbox.path / kept));
  EXPECT_TRUE(fs::exists(inbox.path / ad));
  EXPECT_EQ(Bag(inbox), Join(lines));
}

// A TORVEX.JNL that is a link (to a file of the user's, or to none), or,
// in a shared base directory (1777), another user's file, is never read,
// emptied or written through: the run stops before any change.
TEST_F(HostileTest, JournalThatIsNoOwnFileIsNeverUsed) {
  enum What { kLink, kDangling, kOthers };
  for (What what : {kLink, kDangling, kOthers}) {
    SCOPED_TRACE(what);
    if (what == kOthers && ::geteuid() != 0) continue;
    auto [b, home, inbox] = NewHomeStore();
    std::string ad = b.AddMessage(inbox, Mail("ads@example.com", "ad", kRecent));
    b.Flush();
    const fs::path victim = fs::path(dir_.path()) / "victim";
    fs::remove(victim);
    if (what == kLink) WriteFile(victim, "precious\n");
    if (what == kOthers) {
      // Planted by another user: a record that would rewrite the index.
      fs::permissions(base_, fs::perms::all | fs::perms::sticky_bit);
      const std::string dir = "HOME.ACT\\INBOX.FLD";
      WriteFile(base_ / "TORVEX.JNL", "D " + std::to_string(dir.size()) + ":" + dir + " 14:x\xDE" "M0000009.MSG\xDE\n\n");
      ASSERT_EQ(::chown((base_ / "TORVEX.JNL").c_str(), 65534, 65534), 0);
    } else {
      fs::create_symlink(victim, base_ / "TORVEX.JNL");
    }
    const Snapshot before = Snap(base_);
    RunResult r = Run("ADS = FROM_ADDR = \"ads@\"\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = ADS\n");
    EXPECT_TRUE(EndedWith(r, "Unable to read the run journal")) << Context(r);
    EXPECT_TRUE(Logged(r, "TORVEX.JNL in the base directory is no regular file of this user; nothing was changed."))
        << r.out;
    EXPECT_EQ(Snap(base_), before) << Diff(before, Snap(base_));
    EXPECT_TRUE(fs::exists(inbox.path / ad));
    if (what == kDangling) {
      EXPECT_FALSE(fs::exists(victim));
    } else if (what == kLink) {
      EXPECT_EQ(ReadFile(victim), "precious\n");
    }
    fs::permissions(base_, fs::perms::owner_all);
  }
}

// One file, one line: a message named by two lines of its folder's index
// (the second in another spelling) is acted on once. When it leaves the
// folder the second line goes too, logged, wherever it stands; archiving
// writes one line for it; when it stays, both lines stay.
TEST_F(HostileTest, TwoLinesNamingOneFileAreActedOnOnce) {
  struct Case {
    std::string name;
    std::string action;
    bool secondFirst;  // the line the action does not select comes first
    bool leaves;
  } cases[] = {
      {"deleted", "DELETE = ALL", false, true},
      {"deleted, the unselected line first", "DELETE = TWIN", true, true},
      {"archived", "ARCHIVE = ALL", false, true},
      {"moved", "MOVE = ALL = \"Old Mail\"", false, true},
      {"copied", "COPY = ALL \"Home\" \"Old Mail\"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    std::string m = b.AddMessage(inbox, Mail("twin@example.com", "one", kOld));
    std::string other = b.AddMessage(inbox, Mail("other@example.com", "two", kOld));
    b.Flush();
    std::vector<std::string> lines = BagLines(Bag(inbox));
    std::string lower = m;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    lines[1] = WithField(lines[1], 10, lower);
    fs::remove(inbox.path / other);
    if (c.secondFirst) std::swap(lines[0], lines[1]);
    b.WriteFile(inbox, "FOLDER.BAG", Join(lines));
    RunResult r = Run("ALL = SIZE > 0\nTWIN = FROM_ADDR = \"twin@\"\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n" +
                      c.action + "\n");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_FALSE(Logged(r, "DosDelete failure")) << r.out;
    if (!c.leaves) {
      EXPECT_EQ(Bag(inbox), Join(lines));
      EXPECT_EQ(BagLines(Bag(old)).size(), 1u) << Show(Bag(old));
      continue;
    }
    EXPECT_TRUE(Logged(r, "Second line of ")) << r.out;
    EXPECT_EQ(Bag(inbox), "");
    EXPECT_FALSE(fs::exists(inbox.path / m));
    if (c.action.rfind("ARCHIVE", 0) == 0) {
      EXPECT_EQ(BagLines(Member(inbox.path / "TORVEX.ZIP", "TORVEX.BAG")).size(), 1u);
      EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
    }
    if (c.action.rfind("MOVE", 0) == 0) {
      EXPECT_EQ(BagLines(Bag(old)).size(), 1u) << Show(Bag(old));
      EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
    }
  }
}

// An archive whose TORVEX.BAG names one member on two lines (left by a run
// that archived a message twice and then stopped, its journal saying the
// archive had passed its test) is mended by the next run's repair: one line
// a member, the archive whole.
TEST_F(HostileTest, RepairKeepsOneArchiveLineAMember) {
  auto [b, home, inbox] = NewHomeStore();
  std::string m = b.AddMessage(inbox, Mail("a@example.com", "old", kOld));
  b.Flush();
  RunResult r = Run("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nARCHIVE = OLD\n");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  const fs::path zip = inbox.path / "TORVEX.ZIP";
  const std::string line = Member(zip, "TORVEX.BAG");
  WriteFile(inbox.path / "TORVEX.BAG", line + line);
  RunResult z = ::Run("/usr/bin/zip", {"-q", "-j", zip.string(), (inbox.path / "TORVEX.BAG").string()});
  ASSERT_EQ(z.exit_code, 0) << Context(z);
  fs::remove(inbox.path / "TORVEX.BAG");
  const std::string dir = "HOME.ACT\\INBOX.FLD";
  const std::string field = " " + std::to_string(dir.size()) + ":" + dir;
  WriteFile(base_ / "TORVEX.JNL", "Z" + field + " 1:1\nV" + field + "\n");
  r = Run("");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(Logged(r, "Repair: HOME.ACT\\INBOX.FLD: 1 second lines of TORVEX.BAG removed")) << r.out;
  EXPECT_EQ(Member(zip, "TORVEX.BAG"), line);
  EXPECT_EQ(Sorted(MembersOf(zip)), Sorted({m, "TORVEX.BAG"}));
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
  EXPECT_EQ(Entries(inbox.path), Sorted({"FOLDER.BAG", "FOLDER.INI", "TORVEX.ZIP"}));
}

// A base directory that others may write (another user's, or writable by
// all without the sticky bit) is refused in Run and Force before anything
// changes; with the sticky bit it is the user's checks that guard it, and
// Checkout, which changes nothing, always runs.
TEST_F(HostileTest, BaseDirectoryOthersMayWriteIsRefused) {
  struct Case {
    std::string name;
    fs::perms perms;
    bool others;  // owned by another user (needs root)
    bool refused;
  } cases[] = {
      {"writable by all", fs::perms::all, false, true},
      {"writable by all, sticky", fs::perms::all | fs::perms::sticky_bit, false, false},
      {"another user's", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.others && ::geteuid() != 0) continue;
    auto [b, home, inbox] = NewHomeStore();
    std::string ad = b.AddMessage(inbox, Mail("ads@example.com", "ad", kRecent));
    b.Flush();
    fs::permissions(base_, c.perms);
    if (c.others) {
      ASSERT_EQ(::chown(base_.c_str(), 65534, 65534), 0);
    }
    const Snapshot before = Snap(base_);
    const std::string statements = "ADS = FROM_ADDR = \"ads@\"\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = ADS\n";
    RunResult r = Run(statements, "Checkout");
    EXPECT_EQ(r.exit_code, 0) << Context(r);
    for (const char* mode : {"Run", "Force"}) {
      r = Run(statements, mode);
      if (!c.refused) {
        EXPECT_EQ(r.exit_code, 0) << Context(r);
        continue;
      }
      EXPECT_TRUE(EndedWith(r, "Base directory open to others.")) << Context(r);
      EXPECT_TRUE(Logged(r, " is another user's, or writable by all without the sticky bit; nothing was changed."))
          << r.out;
      EXPECT_EQ(Snap(base_), before) << Diff(before, Snap(base_));
    }
    EXPECT_EQ(fs::exists(inbox.path / ad), c.refused);
    ::chown(base_.c_str(), ::geteuid(), ::getegid());
    fs::permissions(base_, fs::perms::owner_all);
  }
}

// A journal is outside input too: a record naming a path outside the store
// (absolute, or with "..", or a working file of a name no run uses) stops
// the repair before it changes anything, and names the record.
TEST_F(HostileTest, JournalNamingPathsOutsideTheStoreIsRefused) {
  auto field = [](const std::string& f) { return " " + std::to_string(f.size()) + ":" + f; };
  const fs::path outside = fs::path(dir_.path()) / "outside";
  const std::string victim = (outside / "FOLDER.BAG").string();
  const std::string up = "..\\outside";
  struct Case {
    std::string name;
    std::string record;
  } cases[] = {
      {"working file, absolute", "T" + field(victim)},
      {"working file, up and out", "T" + field("HOME.ACT\\INBOX.FLD\\..\\..\\..\\outside\\FOLDER.TBG")},
      {"working file of another name", "T" + field("HOME.ACT\\INBOX.FLD\\M0000001.MSG")},
      {"temporary index outside", "S" + field("HOME.ACT\\INBOX.FLD") + field(up + "\\TMPRVEX0.BAG")},
      {"deleted from a folder outside", "D" + field(up) + field("x\xDE" "M0000001.MSG\xDE\r\n")},
      {"moved to a folder outside", "M" + field("HOME.ACT\\INBOX.FLD") + field(victim) + field("x\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [b, home, inbox] = NewHomeStore();
    b.AddMessage(inbox, Mail("a@example.com", "kept", kRecent));
    b.Flush();
    fs::remove_all(outside);
    fs::create_directories(outside);
    WriteFile(victim, "precious\r\n");
    WriteFile(outside / "M0000001.MSG", "precious\r\n");
    WriteFile(base_ / "TORVEX.JNL", c.record + "\n");
    const Snapshot before = Snap(base_);
    const Snapshot outBefore = Snap(outside);
    RunResult r = Run("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = ALL\n");
    EXPECT_TRUE(EndedWith(r, "Unable to repair the store after an interrupted run.")) << Context(r);
    EXPECT_TRUE(Logged(r, "Repair: a record of the journal names what no run writes: " + c.record.substr(0, 1)))
        << r.out;
    EXPECT_EQ(Snap(base_), before) << Diff(before, Snap(base_));
    EXPECT_EQ(Snap(outside), outBefore) << Diff(outBefore, Snap(outside));
  }
}

// The program's own files planted as links to a place outside the store,
// or as a FIFO: never written through, never waited on. A temporary index
// moves on to the next free name; an archive index or an archive that is
// no regular file of the user leaves the folder's archiving undone, its
// lines in FOLDER.BAG.
TEST_F(HostileTest, OwnFilesPlantedAsLinksOrFifos) {
  struct Case {
    std::string name;
    std::string file;
    bool fifo;
    std::string said;
  } cases[] = {
      {"temporary index, dangling link", "TMPRVEX0.BAG", false, "Duplicate temp folder.bag "},
      {"archive index, dangling link", "TORVEX.BAG", false, "Detected TORVEX.BAG in directory "},
      {"archive, dangling link", "TORVEX.ZIP", false, "TORVEX.ZIP in HOME.ACT\\INBOX.FLD is no regular file"},
      {"archive, FIFO", "TORVEX.ZIP", true, "TORVEX.ZIP in HOME.ACT\\INBOX.FLD is no regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [b, home, inbox] = NewHomeStore();
    std::string old = b.AddMessage(inbox, Mail("a@example.com", "old", kOld));
    std::string recent = b.AddMessage(inbox, Mail("b@example.com", "recent", kRecent));
    b.Flush();
    const std::string oldLine = BagLines(Bag(inbox)).front();
    const fs::path outside = fs::path(dir_.path()) / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    if (c.fifo)
      ASSERT_EQ(::mkfifo((inbox.path / c.file).c_str(), 0600), 0);
    else
      fs::create_symlink(outside / "planted", inbox.path / c.file);
    const bool archive = c.file != "TMPRVEX0.BAG";
    RunResult r = Run(std::string("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n") +
                      (archive ? "ARCHIVE = OLD\n" : "DELETE = OLD\n"));
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_TRUE(Logged(r, c.said)) << r.out;
    EXPECT_EQ(Entries(outside), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(inbox.path / c.file) || fs::is_fifo(inbox.path / c.file));
    EXPECT_TRUE(fs::exists(inbox.path / recent));
    if (archive) {
      EXPECT_TRUE(fs::exists(inbox.path / old));
      EXPECT_NE(Bag(inbox).find(oldLine), std::string::npos) << Show(Bag(inbox));
    } else {
      EXPECT_FALSE(fs::exists(inbox.path / old));
      EXPECT_EQ(BagLines(Bag(inbox)).size(), 1u);
    }
  }
}

// ---- working files -------------------------------------------------

// A fatal stop while the zip list is open removes it, wherever it was made;
// Checkout makes none.
TEST_F(HostileTest, FatalStopRemovesTheZipList) {
  for (bool inTmp : {false, true}) {
    SCOPED_TRACE(inTmp);
    auto [b, home, inbox] = NewHomeStore();
    b.AddMessage(inbox, Mail("a@example.com", "old", kOld));
    b.AddBagBytes(inbox, "1\xDE" "0\xDE" "short line\r\n");
    b.Flush();
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    const std::vector<std::string> env = inTmp ? std::vector<std::string>{} : std::vector<std::string>{"TMP"};
    RunResult r = Torvex("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nARCHIVE = ALL\n", "Run", env);
    ASSERT_TRUE(EndedWith(r, "Corrupt folder.bag. HOME.ACT\\INBOX.FLD\\FOLDER.BAG line 2: too few fields"))
        << Context(r);
    EXPECT_FALSE(fs::exists(base_ / "TORVEZIP.LST"));
    EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
  }
  auto [b, home, inbox] = NewHomeStore();
  b.AddMessage(inbox, Mail("a@example.com", "old", kOld));
  b.Flush();
  const Snapshot snap = Snap(base_);
  RunResult c = Run("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nARCHIVE = ALL\n", "Checkout");
  ASSERT_EQ(c.exit_code, 0) << Context(c);
  EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
}

}  // namespace
