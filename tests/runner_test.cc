// The maintenance run end to end: the built torvex on stores written in
// temporary directories, in every run mode. After every run that may change
// the store, CheckStore walks it: each message file has exactly one index
// line in its folder, and each index line names a file that is there.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"
#include "tools/storebuilder.h"

namespace fs = std::filesystem;
using storebuilder::DateTime;
using storebuilder::Folder;
using storebuilder::Message;
using storebuilder::SettingsKind;
using storebuilder::StoreBuilder;

namespace {

class RunnerTest : public StoreTest {
 protected:
  // Without TMP the zip list is made in the base directory, and a run that
  // ends normally must not leave it there; a run that stops on a fatal
  // error may, so those get the scratch TMP.
  enum ZipList { kInBase, kInTmp };
  RunResult Torvex(const std::string& statements, const std::string& mode, ZipList list = kInBase) {
    return StoreTest::Torvex(statements, mode, list == kInTmp ? std::vector<std::string>{} : std::vector<std::string>{"TMP"});
  }
};

// ---- the tree ----------------------------------------------------

// A folder is listed before its sub-folders, indented three blanks a level,
// and its actions run after theirs, under its heading again.
TEST_F(RunnerTest, TreeLogListsParentsFirstAndProcessesThemLast) {
  auto [b, home, inbox] = NewHomeStore();
  auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
  auto& deep = b.AddFolder(y2001, "DEEP.FLD", "Deep Down");
  std::string m1 = b.AddMessage(inbox, Mail("a@example.com", "one", kOld));
  std::string m2 = b.AddMessage(y2001, Mail("a@example.com", "two", kOld));
  std::string m3 = b.AddMessage(deep, Mail("a@example.com", "three", kOld));
  b.Flush();
  RunResult r = Torvex(
      "OLD = AGE > 730D\n"
      "ACCOUNT = \"Home\"\n"
      "FOLDER = \"Inbox\"\nDELETE = OLD\n"
      "FOLDER = \"Inbox\" \"2001\"\nDELETE = OLD\n"
      "FOLDER = \"Inbox\" \"2001\" \"Deep Down\"\nDELETE = OLD\n",
      "Checkout");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  std::vector<std::string> lines = Lines(r.out);
  long at = LineAt(r, "Account and Folder Tree");
  ASSERT_GE(at, 2) << r.out;
  // The run's summary ends the log.
  ASSERT_TRUE(lines.back().starts_with("Summary (Check Out, nothing changed): 3 to delete, 0 to move, ")) << r.out;
  std::vector<std::string> tail(lines.begin() + at - 2, lines.end() - 1);
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "",
                      "",
                      "Account and Folder Tree",
                      "",
                      "",
                      "Account: Home at HOME.ACT",
                      "",
                      "   Folder: Inbox at HOME.ACT\\INBOX.FLD",
                      "",
                      "      Folder: 2001 at HOME.ACT\\INBOX.FLD\\2001.FLD",
                      "",
                      "         Folder: Deep Down at HOME.ACT\\INBOX.FLD\\2001.FLD\\DEEP.FLD",
                      "Deleting: " + Path(deep, m3),
                      // Each folder's lines under its own heading, again after
                      // its sub-folders'.
                      "      Folder: 2001 at HOME.ACT\\INBOX.FLD\\2001.FLD",
                      "Deleting: " + Path(y2001, m2),
                      "   Folder: Inbox at HOME.ACT\\INBOX.FLD",
                      "Deleting: " + Path(inbox, m1),
                  }));
}

// ---- delete ------------------------------------------------------

// Messages older than two years go, recent ones stay; Checkout only logs.
// A folder whose every message goes is left with an empty index; an empty
// index with actions is left alone.
TEST_F(RunnerTest, DeletesByAge) {
  for (const std::string mode : {"Checkout", "Run", "Force"}) {
    SCOPED_TRACE(mode);
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    auto& empty = b.AddFolder(home, "EMPTY.FLD", "Empty");
    std::vector<std::string> doomed, kept;
    doomed.push_back(b.AddMessage(inbox, Mail("a@example.com", "ancient", {1999, 12, 31, 23, 0, 0, 0})));
    kept.push_back(b.AddMessage(inbox, Mail("b@example.com", "fresh", kRecent)));
    kept.push_back(b.AddMessage(inbox, Mail("c@example.com", "last month", DaysAgo(40))));
    doomed.push_back(b.AddMessage(inbox, Mail("d@example.com", "old", kOld)));
    doomed.push_back(b.AddMessage(inbox, Mail("e@example.com", "three years", DaysAgo(3 * 365 + 2))));
    kept.push_back(b.AddMessage(inbox, Mail("f@example.com", "under two years", DaysAgo(700))));
    std::string gone1 = b.AddMessage(old, Mail("g@example.com", "older", kOld));
    std::string gone2 = b.AddMessage(old, Mail("h@example.com", "oldest", {1998, 1, 2, 3, 4, 5, 0}));
    b.Flush();
    const std::vector<std::string> before = BagLines(Bag(inbox));
    const Snapshot snap = Snap(base_);
    RunResult r = Torvex(
        "OLD = AGE > 730D\n"
        "ACCOUNT = \"Home\"\n"
        "FOLDER = \"Inbox\"\nDELETE = OLD\n"
        "FOLDER = \"Old Mail\"\nDELETE = OLD\n"
        "FOLDER = \"Empty\"\nDELETE = OLD\n",
        mode);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    for (const std::string& f : doomed) EXPECT_TRUE(HasLine(r, "Deleting: " + Path(inbox, f))) << f;
    for (const std::string& f : kept) EXPECT_FALSE(HasLine(r, "Deleting: " + Path(inbox, f))) << f;
    EXPECT_TRUE(HasLine(r, "Deleting: " + Path(old, gone1)));
    EXPECT_TRUE(HasLine(r, "Deleting: " + Path(old, gone2)));
    if (mode == "Checkout") {
      EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
      continue;
    }
    EXPECT_EQ(Bag(inbox), Join(Pick(before, kept)));
    for (const std::string& f : doomed) EXPECT_FALSE(fs::exists(inbox.path / f)) << f;
    for (const std::string& f : kept) EXPECT_EQ(ReadFile(inbox.path / f), snap.at("HOME.ACT/INBOX.FLD/" + f)) << f;
    EXPECT_EQ(Bag(old), "");
    EXPECT_FALSE(fs::exists(old.path / gone1));
    EXPECT_EQ(Bag(empty), "");
    for (const char* leftover : {"TMPRVEX0.BAG", "DELETE.BAG"}) {
      EXPECT_FALSE(fs::exists(inbox.path / leftover)) << leftover;
      EXPECT_FALSE(fs::exists(old.path / leftover)) << leftover;
    }
    EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
  }
}

// ---- move --------------------------------------------------------

// Moves by sender into a folder of the same account and into another
// account's folder. The target index is its own lines, then the moved lines
// in the order they were moved (a sub-folder is processed before its
// parent). A message moved into a folder processed later in the walk is not
// acted on there again.
TEST_F(RunnerTest, MovesBySenderWithinAndAcrossAccounts) {
  for (const std::string mode : {"Checkout", "Run"}) {
    SCOPED_TRACE(mode);
    auto [b, home, inbox] = NewHomeStore();
    auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    auto& work = b.AddAccount("WORK.ACT", "Work", SettingsKind::kCfg);
    auto& workInbox = b.AddFolder(work, "INBOX.FLD", "Inbox");
    std::string a1 = b.AddMessage(y2001, Mail("boss@example.com", "a1", kOld));
    std::string a2 = b.AddMessage(y2001, Mail("other@example.com", "a2", kOld));
    std::string a3 = b.AddMessage(y2001, Mail("friend@example.org", "a3", kOld));
    std::string a4 = b.AddMessage(y2001, Mail("Boss@Example.com", "a4", kRecent));
    std::string b1 = b.AddMessage(inbox, Mail("boss@example.com", "b1", kRecent));
    std::string b2 = b.AddMessage(inbox, Mail("colleague@work.example.com", "b2", kOld));
    std::string b3 = b.AddMessage(inbox, Mail("other@example.com", "b3", kOld));
    std::string b4 = b.AddMessage(inbox, Mail("boss@example.com", "b4", kOld));
    std::string b5 = b.AddMessage(inbox, Mail("desk@work.example.com", "b5", kRecent));
    std::string c1 = b.AddMessage(old, Mail("x@example.com", "c1", kOld));
    std::string c2 = b.AddMessage(old, Mail("y@example.com", "c2", kOld));
    std::string d1 = b.AddMessage(workInbox, Mail("z@example.com", "d1", kRecent));
    b.Flush();
    std::map<std::string, std::string> line;
    for (const Folder* f : {&inbox, &y2001, &old, &workInbox})
      for (const std::string& l : BagLines(Bag(*f))) line[FileOf(l)] = l;
    const Snapshot snap = Snap(base_);
    RunResult r = Torvex(
        "BOSS = FROM_ADDR = \"boss@\"\n"
        "FRIEND = FROM_ADDR = \"friend@\"\n"
        "WORK = FROM_ADDR = \"@work.\"\n"
        "ACCOUNT = \"Home\"\n"
        "FOLDER = \"Inbox\" \"2001\"\n"
        "MOVE = BOSS = \"Old Mail\"\n"
        "MOVE = FRIEND = \"Inbox\"\n"
        "FOLDER = \"Inbox\"\n"
        "MOVE = BOSS = \"Old Mail\"\n"
        "MOVE = WORK \"Work\" \"Inbox\"\n"
        "DELETE = FRIEND\n",
        mode);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    auto moving = [&](const Folder& from, const Folder& to, const std::string& f) {
      return "Moving: " + Path(from, f) + " to " + Path(to, f);
    };
    for (const std::string& f : {a1, a4}) EXPECT_TRUE(HasLine(r, moving(y2001, old, f))) << f;
    EXPECT_TRUE(HasLine(r, moving(y2001, inbox, a3)));
    for (const std::string& f : {b1, b4}) EXPECT_TRUE(HasLine(r, moving(inbox, old, f))) << f;
    for (const std::string& f : {b2, b5}) EXPECT_TRUE(HasLine(r, moving(inbox, workInbox, f))) << f;
    EXPECT_EQ(CountStarting(r, "Moving: "), 7) << r.out;
    EXPECT_EQ(CountStarting(r, "Deleting: "), 0) << r.out;
    if (mode == "Checkout") {
      EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
      continue;
    }
    EXPECT_EQ(Bag(y2001), line[a2]);
    EXPECT_EQ(Bag(inbox), line[b3] + line[a3]);
    EXPECT_EQ(Bag(old), line[c1] + line[c2] + line[a1] + line[a4] + line[b1] + line[b4]);
    EXPECT_EQ(Bag(workInbox), line[d1] + line[b2] + line[b5]);
    auto moved = [&](const Folder& from, const Folder& to, const std::string& f) {
      SCOPED_TRACE(f);
      EXPECT_FALSE(fs::exists(from.path / f));
      EXPECT_EQ(ReadFile(to.path / f), snap.at(fs::relative(from.path / f, base_).generic_string()));
    };
    for (const std::string& f : {a1, a4}) moved(y2001, old, f);
    moved(y2001, inbox, a3);
    for (const std::string& f : {b1, b4}) moved(inbox, old, f);
    for (const std::string& f : {b2, b5}) moved(inbox, workInbox, f);
    EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
  }
}

// Moves whose files are not where the index says, and one that would
// replace a file in the target: the line stays, or goes, as the files say.
TEST_F(RunnerTest, MoveWhenFilesAreMissingOrInTheWay) {
  for (const std::string mode : {"Checkout", "Run"}) {
    SCOPED_TRACE(mode);
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    std::string done = b.AddMessage(inbox, Mail("mover@example.com", "moved by an earlier run", kOld));
    std::string lost = b.AddMessage(inbox, Mail("mover@example.com", "gone everywhere", kOld));
    std::string clash = b.AddMessage(inbox, Mail("mover@example.com", "target has one", kOld));
    std::string plain = b.AddMessage(inbox, Mail("mover@example.com", "plain move", kOld));
    std::string stays = b.AddMessage(inbox, Mail("someone@example.com", "not selected", kOld));
    std::string own = b.AddMessage(old, Mail("x@example.com", "own", kOld));
    b.Flush();
    fs::rename(inbox.path / done, old.path / done);
    fs::remove(inbox.path / lost);
    WriteFile(old.path / clash, "another message of the same name\r\n");
    std::map<std::string, std::string> line;
    for (const std::string& l : BagLines(Bag(inbox))) line[FileOf(l)] = l;
    const std::string ownLine = Bag(old);
    const std::vector<std::string> problems = CheckStore(base_);
    const Snapshot snap = Snap(base_);

    RunResult r = Torvex("MOVER = FROM_ADDR = \"mover@\"\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n"
                         "MOVE = MOVER = \"Old Mail\"\n",
                         mode);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_TRUE(HasLine(r, "Move/copy assumed complete: " + Path(inbox, done) + " to " + Path(old, done))) << r.out;
    EXPECT_TRUE(HasLine(r, "Move/copy source missing: " + Path(inbox, lost))) << r.out;
    EXPECT_TRUE(HasLine(r, "Moving: " + Path(inbox, clash) + " to " + Path(old, clash))) << r.out;
    EXPECT_TRUE(HasLine(r, "Moving: " + Path(inbox, plain) + " to " + Path(old, plain))) << r.out;
    EXPECT_EQ(CountStarting(r, "Moving: "), 2) << r.out;
    if (mode == "Checkout") {
      EXPECT_EQ(CountStarting(r, "DosMove error: "), 0) << r.out;
      EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
      continue;
    }
    EXPECT_EQ(CountStarting(r, "DosMove error: "), 1) << r.out;
    EXPECT_EQ(Bag(inbox), line[lost] + line[clash] + line[stays]);
    EXPECT_EQ(Bag(old), ownLine + line[plain]);
    EXPECT_EQ(ReadFile(inbox.path / clash), snap.at("HOME.ACT/INBOX.FLD/" + clash));
    EXPECT_EQ(ReadFile(old.path / clash), "another message of the same name\r\n");
    EXPECT_EQ(ReadFile(old.path / done), snap.at("HOME.ACT/OLDMAIL.FLD/" + done));
    EXPECT_FALSE(fs::exists(inbox.path / plain));
    // The run only drops the line of the message that is already in the
    // target; the rest stays as the earlier runs left it.
    std::vector<std::string> setUp = Sorted({
        "HOME.ACT/INBOX.FLD: line names missing file " + done,
        "HOME.ACT/INBOX.FLD: line names missing file " + lost,
        "HOME.ACT/OLDMAIL.FLD: " + clash + " has 0 index lines",
        "HOME.ACT/OLDMAIL.FLD: " + done + " has 0 index lines",
    });
    EXPECT_EQ(problems, setUp);
    std::erase(setUp, "HOME.ACT/INBOX.FLD: line names missing file " + done);
    EXPECT_EQ(CheckStore(base_), setUp);
    (void)own;
  }
}

// ---- copy --------------------------------------------------------

// A copy keeps the source's file and line; the target gets the same bytes
// with the same modification time and the same line, after its own lines.
TEST_F(RunnerTest, CopiesBySubject) {
  for (const std::string mode : {"Checkout", "Run"}) {
    SCOPED_TRACE(mode);
    auto [b, home, inbox] = NewHomeStore();
    auto& receipts = b.AddFolder(home, "RECEIPTS.FLD", "Receipts");
    auto& work = b.AddAccount("WORK.ACT", "Work", SettingsKind::kCfg);
    auto& books = b.AddFolder(work, "BOOKS.FLD", "Books");
    std::string i1 = b.AddMessage(inbox, Mail("shop@example.com", "Your invoice 42", kRecent, 5000));
    std::string n1 = b.AddMessage(inbox, Mail("a@example.com", "Lunch?", kRecent));
    std::string i2 = b.AddMessage(inbox, Mail("b@example.com", "Re: INVOICE 43 overdue", kOld));
    std::string own = b.AddMessage(receipts, Mail("c@example.com", "receipt", kOld));
    b.Flush();
    // An old modification time, so that a copy that takes the time of the
    // run shows.
    const auto stamp = fs::last_write_time(inbox.path / i1) - std::chrono::hours(24 * 400);
    for (const std::string& f : {i1, n1, i2}) fs::last_write_time(inbox.path / f, stamp);
    const std::string inboxBag = Bag(inbox);
    const std::string ownBag = Bag(receipts);
    std::map<std::string, std::string> line;
    for (const std::string& l : BagLines(inboxBag)) line[FileOf(l)] = l;
    const Snapshot snap = Snap(base_);
    RunResult r = Torvex(
        "BILLS = SUBJECT = \"invoice\"\n"
        "ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n"
        "COPY = BILLS = \"Receipts\"\n"
        "COPY = BILLS \"Work\" \"Books\"\n",
        mode);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    // The first copy takes each invoice; the second is never tried.
    for (const std::string& f : {i1, i2}) EXPECT_TRUE(HasLine(r, "Copying: " + f + " to " + receipts.dir)) << r.out;
    EXPECT_EQ(CountStarting(r, "Copying: "), 2) << r.out;
    if (mode == "Checkout") {
      EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
      continue;
    }
    EXPECT_EQ(Bag(inbox), inboxBag);
    EXPECT_EQ(Bag(receipts), ownBag + line[i1] + line[i2]);
    EXPECT_EQ(Bag(books), "");
    for (const std::string& f : {i1, i2, n1}) {
      SCOPED_TRACE(f);
      EXPECT_EQ(ReadFile(inbox.path / f), snap.at("HOME.ACT/INBOX.FLD/" + f));
      EXPECT_EQ(fs::last_write_time(inbox.path / f), stamp);
    }
    for (const std::string& f : {i1, i2}) {
      SCOPED_TRACE(f);
      EXPECT_EQ(ReadFile(receipts.path / f), snap.at("HOME.ACT/INBOX.FLD/" + f));
      EXPECT_EQ(fs::last_write_time(receipts.path / f), stamp);
    }
    EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
    (void)own;
  }
}

// A copy into a folder that already holds a file of the same name: like a
// move, it must not replace that message, and no line may be queued for a
// file that is not the copy.
TEST_F(RunnerTest, CopyIntoAFolderThatHoldsTheFile) {
  auto [b, home, inbox] = NewHomeStore();
  auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  std::string m = b.AddMessage(inbox, Mail("a@example.com", "invoice", kOld));
  b.Flush();
  // The target holds a different file of the same name, with its own line.
  std::string theirs = "Subject: theirs\r\n\r\nother text\r\n";
  WriteFile(old.path / m, theirs);
  std::string line = Bag(inbox);
  std::string otherLine = line;
  otherLine.replace(otherLine.find("invoice"), 7, "theirs!");
  WriteFile(old.path / "FOLDER.BAG", otherLine);
  RunResult r = Torvex("X = SUBJECT = \"invoice\"\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nCOPY = X = \"Old Mail\"\n",
                       "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(Bag(inbox), line);
  EXPECT_EQ(ReadFile(old.path / m), theirs) << "a copy must not destroy the target's message";
  EXPECT_EQ(Bag(old), otherLine) << "no line may be added for a file that is no copy";
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
}

// ---- first matching action ---------------------------------------

// Only the first action whose selection takes a line acts on it, also when
// that action keeps the line (a copy).
TEST_F(RunnerTest, FirstMatchingActionWins) {
  auto [b, home, inbox] = NewHomeStore();
  auto& news = b.AddFolder(home, "NEWS.FLD", "News");
  auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  // Inbox: DELETE = SPAM, then MOVE = OLD.
  std::string s1 = b.AddMessage(inbox, Mail("spam@ads.example.com", "old ad", kOld));
  std::string s2 = b.AddMessage(inbox, Mail("spam@ads.example.com", "new ad", kRecent));
  std::string o1 = b.AddMessage(inbox, Mail("friend@example.com", "old letter", kOld));
  std::string k1 = b.AddMessage(inbox, Mail("friend@example.com", "new letter", kRecent));
  // News: COPY = SPAM, then DELETE = SPAM OLD.
  std::string s3 = b.AddMessage(news, Mail("spam@ads.example.com", "old ad", kOld));
  std::string o2 = b.AddMessage(news, Mail("list@example.org", "old post", kOld));
  std::string k2 = b.AddMessage(news, Mail("list@example.org", "new post", kRecent));
  b.Flush();
  std::map<std::string, std::string> line;
  for (const Folder* f : {&inbox, &news})
    for (const std::string& l : BagLines(Bag(*f))) line[FileOf(l)] = l;
  RunResult r = Torvex(
      "SPAM = FROM_ADDR = \"spam@\"\nOLD = AGE > 730D\n"
      "ACCOUNT = \"Home\"\n"
      "FOLDER = \"Inbox\"\nDELETE = SPAM\nMOVE = OLD = \"Old Mail\"\n"
      "FOLDER = \"News\"\nCOPY = SPAM = \"Old Mail\"\nDELETE = SPAM OLD\n",
      "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(HasLine(r, "Deleting: " + Path(inbox, s1)));
  EXPECT_FALSE(HasLine(r, "Moving: " + Path(inbox, s1) + " to " + Path(old, s1)));
  EXPECT_TRUE(HasLine(r, "Copying: " + s3 + " to " + old.dir));
  EXPECT_FALSE(HasLine(r, "Deleting: " + Path(news, s3)));
  EXPECT_TRUE(HasLine(r, "Deleting: " + Path(news, o2)));
  EXPECT_EQ(Bag(inbox), line[k1]);
  EXPECT_EQ(Bag(news), line[s3] + line[k2]);
  // The walk order of Inbox and News is the directory's; each keeps its own.
  EXPECT_EQ(Sorted(BagLines(Bag(old))), Sorted({line[o1], line[s3]}));
  for (const std::string& f : {s1, s2, o1}) EXPECT_FALSE(fs::exists(inbox.path / f)) << f;
  EXPECT_TRUE(fs::exists(news.path / s3));
  EXPECT_TRUE(fs::exists(old.path / s3));
  EXPECT_FALSE(fs::exists(news.path / o2));
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
}

// ---- names in any case -----------------------------------------------

// Index files and message files are found whatever the case of their names
// on disk, and keep their spelling; a message of the same name in another
// case in the target is a message of that name: a move or copy never
// replaces it, nor puts a second file beside it.
TEST_F(RunnerTest, NamesMatchIgnoringCase) {
  StoreBuilder& b = NewStore();
  auto& home = b.AddAccount("HOME.ACT", "Home");
  auto& inbox = b.AddFolder(home, "inbox.fld", "Inbox");
  auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  std::string del = b.AddMessage(inbox, Mail("spam@example.com", "ad", kRecent));
  std::string mov = b.AddMessage(inbox, Mail("mover@example.com", "move me", kRecent));
  std::string twin = b.AddMessage(inbox, Mail("mover@example.com", "twin in target", kRecent));
  std::string keep = b.AddMessage(inbox, Mail("a@example.com", "keep", kRecent));
  std::string copy = b.AddMessage(inbox, Mail("copier@example.com", "twin in target too", kRecent));
  std::string own = b.AddMessage(old, Mail("b@example.com", "own", kRecent));
  b.Flush();
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  fs::rename(inbox.path / "FOLDER.BAG", inbox.path / "folder.bag");
  fs::rename(old.path / "FOLDER.BAG", old.path / "Folder.Bag");
  for (const std::string& f : {del, mov}) fs::rename(inbox.path / f, inbox.path / lower(f));
  WriteFile(old.path / lower(twin), "the target's own message\r\n");
  WriteFile(old.path / lower(copy), "the target's other message\r\n");
  std::map<std::string, std::string> line;
  for (const std::string& l : BagLines(ReadFile(inbox.path / "folder.bag"))) line[FileOf(l)] = l;
  const std::string ownBag = ReadFile(old.path / "Folder.Bag");
  const Snapshot snap = Snap(base_);
  const std::vector<std::string> problems = CheckStore(base_);
  RunResult r = Torvex(
      "SPAM = FROM_ADDR = \"spam@\"\nMOVER = FROM_ADDR = \"mover@\"\nCOPIER = FROM_ADDR = \"copier@\"\n"
      "ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n"
      "DELETE = SPAM\nMOVE = MOVER = \"Old Mail\"\nCOPY = COPIER = \"Old Mail\"\n",
      "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(HasLine(r, "Deleting: " + Path(inbox, del))) << r.out;
  EXPECT_EQ(CountStarting(r, "DosMove error: "), 1) << r.out;
  EXPECT_EQ(Entries(inbox.path), Sorted({twin, copy, keep, "FOLDER.INI", "folder.bag"}));
  EXPECT_EQ(ReadFile(inbox.path / "folder.bag"), line[twin] + line[keep] + line[copy]);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(old.path)) names.push_back(Upper(e.path().filename().string()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, Sorted({"FOLDER.BAG", "FOLDER.INI", own, mov, twin, copy}));
  EXPECT_TRUE(fs::exists(old.path / "Folder.Bag"));
  EXPECT_EQ(ReadFile(old.path / "Folder.Bag"), ownBag + line[mov]);
  EXPECT_EQ(ReadFile(old.path / lower(twin)), "the target's own message\r\n");
  EXPECT_EQ(ReadFile(old.path / lower(copy)), "the target's other message\r\n");
  EXPECT_EQ(ReadFile(inbox.path / twin), snap.at("HOME.ACT/inbox.fld/" + twin));
  EXPECT_EQ(CheckStore(base_), problems);
  EXPECT_EQ(problems, Sorted({"HOME.ACT/OLDMAIL.FLD: " + lower(copy) + " has 0 index lines",
                              "HOME.ACT/OLDMAIL.FLD: " + lower(twin) + " has 0 index lines"}));
}

// ---- delete of a missing message ---------------------------------

// The line of a message whose file is gone is dropped by a delete; Checkout
// says so and leaves the index as it is.
TEST_F(RunnerTest, DeleteDropsTheLineOfAMissingFile) {
  for (const std::string mode : {"Checkout", "Run"}) {
    SCOPED_TRACE(mode);
    auto [b, home, inbox] = NewHomeStore();
    std::string gone = b.AddMessage(inbox, Mail("a@example.com", "gone", kOld));
    std::string here = b.AddMessage(inbox, Mail("b@example.com", "here", kOld));
    std::string keep = b.AddMessage(inbox, Mail("c@example.com", "keep", kRecent));
    b.Flush();
    fs::remove(inbox.path / gone);
    std::map<std::string, std::string> line;
    for (const std::string& l : BagLines(Bag(inbox))) line[FileOf(l)] = l;
    const Snapshot snap = Snap(base_);
    RunResult r = Torvex("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = OLD\n", mode);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_TRUE(HasLine(r, "Unavailable for delete: " + Path(inbox, gone))) << r.out;
    EXPECT_FALSE(HasLine(r, "Deleting: " + Path(inbox, gone))) << r.out;
    EXPECT_TRUE(HasLine(r, "Deleting: " + Path(inbox, here))) << r.out;
    if (mode == "Checkout") {
      EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
      continue;
    }
    EXPECT_EQ(Bag(inbox), line[keep]);
    EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
  }
}

// ---- leftovers of earlier runs -----------------------------------

// Temporary indexes and DELETE.BAG left by a run that stopped: the rewrite
// skips to the next free temporary name; a DELETE.BAG stops the run before
// FOLDER.BAG is touched, and the new index is not left behind; ten
// temporaries stop it too, with a line that asks for their removal.
// Whatever stops, the lines of moved messages reach their target, the
// journal stays, and the next run (the ten temporaries removed as asked)
// repairs the index from it.
TEST_F(RunnerTest, LeftoverIndexFiles) {
  struct Case {
    std::string name;
    std::vector<std::string> leftovers;  // besides FOLDER.BAG
    std::string fatal;                   // empty: the run ends normally
    std::string newIndexIn;              // where the new content lies afterwards (none: not kept)
  } cases[] = {
      {"two temporaries", {"TMPRVEX0.BAG", "TMPRVEX1.BAG"}, "", "FOLDER.BAG"},
      {"delete.bag", {"DELETE.BAG"}, "Rename failure on folder.bag.", ""},
      {"both", {"TMPRVEX0.BAG", "TMPRVEX1.BAG", "DELETE.BAG"}, "Rename failure on folder.bag.", ""},
      {"ten temporaries",
       {"TMPRVEX0.BAG", "TMPRVEX1.BAG", "TMPRVEX2.BAG", "TMPRVEX3.BAG", "TMPRVEX4.BAG", "TMPRVEX5.BAG",
        "TMPRVEX6.BAG", "TMPRVEX7.BAG", "TMPRVEX8.BAG", "TMPRVEX9.BAG"},
       "Unable to update folder.bag",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    std::string del = b.AddMessage(inbox, Mail("spam@example.com", "ad", kRecent));
    std::string keep = b.AddMessage(inbox, Mail("a@example.com", "keep", kRecent));
    std::string mov = b.AddMessage(inbox, Mail("b@example.com", "old", kOld));
    b.Flush();
    for (const std::string& l : c.leftovers) WriteFile(inbox.path / l, "left over: " + l + "\r\n");
    const std::string bag = Bag(inbox);
    std::map<std::string, std::string> line;
    for (const std::string& l : BagLines(bag)) line[FileOf(l)] = l;
    RunResult r = Torvex(
        "SPAM = FROM_ADDR = \"spam@\"\nOLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n"
        "DELETE = SPAM\nMOVE = OLD = \"Old Mail\"\n",
        "Run", kInTmp);
    if (c.fatal.empty())
      EXPECT_EQ(r.exit_code, 0) << Context(r);
    else
      EXPECT_TRUE(EndedWith(r, c.fatal)) << Context(r);
    // Each leftover temporary was skipped with a warning, in order.
    long dups = 0;
    for (const std::string& l : c.leftovers) {
      if (l == "DELETE.BAG") continue;
      EXPECT_TRUE(HasLine(r, "Duplicate temp folder.bag " + Path(inbox, l))) << r.out;
      ++dups;
    }
    EXPECT_EQ(CountStarting(r, "Duplicate temp folder.bag "), dups) << r.out;
    if (std::find(c.leftovers.begin(), c.leftovers.end(), "DELETE.BAG") != c.leftovers.end()) {
      std::vector<std::string> out = Lines(r.out);
      std::string tail = " on " + Path(inbox, "FOLDER.BAG");
      EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const std::string& l) {
        return l.rfind("DosMove error: ", 0) == 0 && l.size() > tail.size() &&
               l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
      })) << r.out;
    }
    for (const std::string& l : c.leftovers) {
      if (l == c.newIndexIn) continue;
      EXPECT_EQ(ReadFile(inbox.path / l), "left over: " + l + "\r\n") << l;
    }
    if (!c.newIndexIn.empty()) {
      EXPECT_EQ(ReadFile(inbox.path / c.newIndexIn), line[keep]) << "the new content";
    }
    // No temporary index besides the leftovers.
    std::vector<std::string> files = {"FOLDER.BAG", "FOLDER.INI", keep};
    for (const std::string& l : c.leftovers)
      if (l != c.newIndexIn) files.push_back(l);
    EXPECT_EQ(Entries(inbox.path), Sorted(files));
    if (c.newIndexIn != "FOLDER.BAG") {
      EXPECT_EQ(Bag(inbox), bag) << "FOLDER.BAG must be untouched";
    }
    // The message files were acted on before the index could be rewritten.
    EXPECT_FALSE(fs::exists(inbox.path / del));
    EXPECT_FALSE(fs::exists(inbox.path / mov));
    EXPECT_TRUE(fs::exists(old.path / mov));
    EXPECT_EQ(Bag(old), line[mov]);
    // Where FOLDER.BAG could not be replaced, it still names the files that
    // went.
    std::vector<std::string> stale;
    if (c.newIndexIn != "FOLDER.BAG")
      stale = Sorted({"HOME.ACT/INBOX.FLD: line names missing file " + del,
                      "HOME.ACT/INBOX.FLD: line names missing file " + mov});
    EXPECT_EQ(CheckStore(base_), stale);
    EXPECT_EQ(fs::exists(base_ / "TORVEX.JNL"), !c.fatal.empty());
    if (c.fatal.empty()) continue;

    if (c.leftovers.size() == 10) {
      EXPECT_TRUE(HasLine(r, "TMPRVEX0.BAG to TMPRVEX9.BAG in " + inbox.dir + " are left from earlier runs: remove them."))
          << r.out;
      for (const std::string& l : c.leftovers) fs::remove(inbox.path / l);
    }
    r = Torvex("", "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_TRUE(HasLine(r, "Repairing the store after an interrupted run (TORVEX.JNL)")) << r.out;
    EXPECT_TRUE(HasLine(r, "Repair complete; TORVEX.JNL removed.")) << r.out;
    EXPECT_FALSE(fs::exists(base_ / "TORVEX.JNL"));
    EXPECT_EQ(Bag(inbox), line[keep]);
    EXPECT_EQ(Bag(old), line[mov]);
    EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
  }
}

// ---- SENT.FLD and TRASH.FLD --------------------------------------

// With indexing asked for in Run mode, folders whose directory ends in
// SENT.FLD or TRASH.FLD (case counts) are logged as not indexed; their
// actions run all the same.
TEST_F(RunnerTest, SentAndTrashFoldersAreNotIndexedButActedOn) {
  StoreBuilder& b = NewStore();
  auto& home = b.AddAccount("HOME.ACT", "Home");
  auto& sent = b.AddFolder(home, "SENT.FLD", "Sent Mail");
  auto& trash = b.AddFolder(home, "TRASH.FLD", "Trash");
  auto& absent = b.AddFolder(home, "ABSENT.FLD", "Absent");
  auto& lower = b.AddFolder(home, "sent.fld", "Lower Sent");
  std::vector<std::pair<const Folder*, std::string>> doomed;
  std::vector<std::pair<const Folder*, std::string>> kept;
  for (Folder* f : {&sent, &trash, &absent}) {
    doomed.emplace_back(f, b.AddMessage(*f, Mail("a@example.com", "old", kOld)));
    kept.emplace_back(f, b.AddMessage(*f, Mail("a@example.com", "new", kRecent)));
  }
  b.Flush();
  std::map<std::string, std::string> keptLine;
  for (const auto& [f, name] : kept)
    for (const std::string& l : BagLines(Bag(*f)))
      if (FileOf(l) == name) keptLine[f->dir] = l;
  RunResult r = Torvex(
      "OLD = AGE > 730D\nMESSAGEINDEX =\nACCOUNT = \"Home\"\n"
      "FOLDER = \"Sent Mail\"\nDELETE = OLD\n"
      "FOLDER = \"Trash\"\nDELETE = OLD\n"
      "FOLDER = \"Absent\"\nDELETE = OLD\n",
      "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  for (const Folder* f : {&sent, &trash, &absent})
    EXPECT_TRUE(HasLine(r, f->dir + " not processed for Indexing.")) << f->dir << "\n" << r.out;
  EXPECT_FALSE(HasLine(r, lower.dir + " not processed for Indexing.")) << r.out;
  EXPECT_EQ(CountStarting(r, "HOME.ACT\\"), 3) << r.out;
  for (const auto& [f, name] : doomed) {
    EXPECT_TRUE(HasLine(r, "Deleting: " + Path(*f, name))) << r.out;
    EXPECT_FALSE(fs::exists(f->path / name)) << f->dir;
  }
  for (const Folder* f : {&sent, &trash, &absent}) EXPECT_EQ(Bag(*f), keptLine[f->dir]) << f->dir;
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});

  // Checkout: no indexing, so nothing to exclude, and nothing changes.
  const Snapshot snap = Snap(base_);
  RunResult c = Torvex("MESSAGEINDEX =\nACCOUNT = \"Home\"\nFOLDER = \"Lower Sent\"\nREINDEX = READ\n", "Checkout");
  ASSERT_EQ(c.exit_code, 0) << Context(c);
  EXPECT_EQ(CountStarting(c, "HOME.ACT\\"), 0) << c.out;
  EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
}

// ---- moves and re-indexing --------------------------------------

// Messages moved or copied into a folder that the walk re-indexes later:
// the indexer finds their files there, and the lines queued for them must
// not be added a second time at the end of the run.
TEST_F(RunnerTest, MovedIntoAFolderReindexedLater) {
  auto [b, home, inbox] = NewHomeStore();
  auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
  std::string own = b.AddMessage(inbox, Mail("a@example.com", "own", kRecent));
  std::string up = b.AddMessage(y2001, Mail("b@example.com", "moved up", kOld));
  std::string stays = b.AddMessage(y2001, Mail("c@example.com", "stays", kRecent));
  std::string copied = b.AddMessage(y2001, Mail("d@example.com", "copied up", kRecent));
  b.Flush();
  RunResult r = Torvex(
      "OLD = AGE > 730D\nCOPIED = SUBJECT = \"copied\"\nACCOUNT = \"Home\"\n"
      "FOLDER = \"Inbox\" \"2001\"\nMOVE = OLD = \"Inbox\"\nCOPY = COPIED = \"Inbox\"\n"
      "FOLDER = \"Inbox\"\nREINDEX = READ\n",
      "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(fs::exists(inbox.path / up));
  EXPECT_TRUE(fs::exists(inbox.path / copied));
  EXPECT_TRUE(fs::exists(y2001.path / copied));
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{}) << Show(Bag(inbox));
  (void)own, (void)stays;
}

// Moved and copied messages are never acted on twice in one run: a folder
// re-indexed after they arrived, whose DELETE selects everything, deletes
// only its own messages; the arrivals survive with one line each.
TEST_F(RunnerTest, ArrivalsAreNotActedOnAgainAfterAReindex) {
  auto [b, home, inbox] = NewHomeStore();
  auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
  std::string own = b.AddMessage(inbox, Mail("a@example.com", "own", kOld));
  std::string moved = b.AddMessage(y2001, Mail("b@example.com", "moved up", kOld));
  std::string copied = b.AddMessage(y2001, Mail("d@example.com", "copied up", kRecent));
  b.Flush();
  RunResult r = Torvex(
      "ALL = SIZE > 0\nMOVED = SUBJECT = \"moved\"\nCOPIED = SUBJECT = \"copied\"\nMESSAGEINDEX =\n"
      "ACCOUNT = \"Home\"\n"
      "FOLDER = \"Inbox\" \"2001\"\nMOVE = MOVED = \"Inbox\"\nCOPY = COPIED = \"Inbox\"\n"
      "FOLDER = \"Inbox\"\nREINDEX = READ\nDELETE = ALL\n",
      "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_FALSE(fs::exists(inbox.path / own));
  EXPECT_TRUE(fs::exists(inbox.path / moved));
  EXPECT_TRUE(fs::exists(inbox.path / copied));
  std::vector<std::string> files;
  for (const std::string& l : BagLines(Bag(inbox))) files.push_back(FileOf(l));
  EXPECT_EQ(Sorted(files), Sorted({moved, copied})) << Show(Bag(inbox));
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{}) << Show(Bag(inbox));
}

// ---- crafted index lines -----------------------------------------

// Field 10 comes from a file that anything may have written. A name that
// is no plain file name of the folder must never reach a path: whatever the
// action, the files it would name stay as they are, its line is kept
// unchanged and reported, and the other lines are processed.
TEST_F(RunnerTest, CraftedFileNamesNeverReachAPath) {
  // One byte longer than a directory entry's name can be.
  const std::string longName = std::string(252, 'A') + ".MSG";
  const std::vector<std::string> crafted = {"..\\..\\victim", "../outside", "..\\outside", "..", ".", "",
                                            longName};
  for (const std::string action : {"DELETE = ALL", "MOVE = ALL = \"Old Mail\" \"Keep\"",
                                   "COPY = ALL = \"Old Mail\" \"Keep\""}) {
    SCOPED_TRACE(action);
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    b.AddFolder(old, "KEEP.FLD", "Keep");
    std::string g1 = b.AddMessage(inbox, Mail("a@example.com", "first", kOld));
    for (const std::string& name : crafted)
      b.AddBagBytes(inbox, StoreBuilder::BagLine(Mail("evil@example.com", "crafted", kOld), name, 4000));
    std::string g2 = b.AddMessage(inbox, Mail("b@example.com", "last", kRecent));
    b.Flush();
    // What the crafted names point at, from the folder and from the target.
    b.WriteFile("victim", "victim in the base directory\r\n");
    b.WriteFile(home, "outside", "victim in the account directory\r\n");
    b.WriteFile(inbox, longName.substr(0, 255), "what a cut name would hit\r\n");
    const std::string bag = Bag(inbox);
    std::vector<std::string> lines = BagLines(bag);
    ASSERT_EQ(lines.size(), crafted.size() + 2);
    const std::string g1Line = lines.front(), g2Line = lines.back();
    const std::vector<std::string> craftedLines(lines.begin() + 1, lines.end() - 1);
    const Snapshot snap = Snap(base_);

    RunResult r = Torvex("LOGMODE = WARN\nALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n" + action + "\n",
                         "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    // Each crafted line is reported (level 2: the log mode hides the rest).
    std::vector<std::string> out = Lines(r.out);
    for (const std::string& name : crafted) {
      bool reported = std::any_of(out.begin(), out.end(), [&](const std::string& l) {
        return l.find(kSep + name + kSep) != std::string::npos;
      });
      EXPECT_TRUE(reported) << name << "\n" << r.out;
    }
    // The expected store: the snapshot with the good messages acted on.
    Snapshot want = snap;
    const std::string in = "HOME.ACT/INBOX.FLD/", to = "HOME.ACT/OLDMAIL.FLD/KEEP.FLD/";
    if (action.rfind("DELETE", 0) == 0) {
      want.erase(in + g1);
      want.erase(in + g2);
      want[in + "FOLDER.BAG"] = Join(craftedLines);
    } else {
      want[to + g1] = snap.at(in + g1);
      want[to + g2] = snap.at(in + g2);
      want[to + "FOLDER.BAG"] = g1Line + g2Line;
      if (action.rfind("MOVE", 0) == 0) {
        want.erase(in + g1);
        want.erase(in + g2);
        want[in + "FOLDER.BAG"] = Join(craftedLines);
      }
    }
    Snapshot got = Snap(base_);
    EXPECT_EQ(got, want) << Diff(want, got);
  }
}

// ---- fatal stop --------------------------------------------------

// A corrupt line after lines the folder's actions select, in a folder
// processed after a sub-folder that moved and deleted messages: the run
// stops with "Corrupt folder.bag." before any action of that folder, which
// is left as it was; the sub-folder's changes stay, every message file has
// exactly one index line, in the folder where it now lies. The clean-up
// left nothing for a repair, so the journal is gone: a Checkout and the next
// Run speak of none, and change nothing.
TEST_F(RunnerTest, FatalStopLeavesEveryMessageWithItsLine) {
  struct Case {
    std::string name;
    std::string spec;     // selects by a field the corrupt line does not have
    std::string corrupt;  // ... or selects it, and it has no file name
  } cases[] = {
      {"age", "OLD = AGE > 730D", "1\xDE" "0\r\n"},
      {"subject", "OLD = SUBJECT = \"old\"", "1\xDE" "0\r\n"},
      {"no file name", "OLD = AGE > 730D", "1\xDE" "0\xDE" "2001-01-01\xDE" "10:00:00\xDE" "old\xDE\r\n"},
  };
  for (const Case& c : cases) {
    for (const std::string mode : {"Checkout", "Run"}) {
      SCOPED_TRACE(c.name + " " + mode);
      auto [b, home, inbox] = NewHomeStore();
      auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
      auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
      auto& work = b.AddAccount("WORK.ACT", "Work", SettingsKind::kCfg);
      auto& workInbox = b.AddFolder(work, "INBOX.FLD", "Inbox");
      // 2001 (processed first): a delete, a move, a kept message.
      std::string y1 = b.AddMessage(y2001, Mail("spam@example.com", "new ad", kRecent));
      std::string y2 = b.AddMessage(y2001, Mail("a@example.com", "old one", kOld));
      std::string y3 = b.AddMessage(y2001, Mail("b@example.com", "new one", kRecent));
      // Inbox: lines its actions select, the corrupt line, more lines.
      std::string i1 = b.AddMessage(inbox, Mail("spam@example.com", "new ad", kRecent));
      std::string i2 = b.AddMessage(inbox, Mail("c@example.com", "old two", kOld));
      std::string i3 = b.AddMessage(inbox, Mail("d@example.com", "new two", kRecent));
      std::string i4 = b.AddMessage(inbox, Mail("work@example.com", "new for work", kRecent));
      b.AddBagBytes(inbox, c.corrupt);
      std::string i5 = b.AddMessage(inbox, Mail("spam@example.com", "never reached", kRecent));
      std::string i6 = b.AddMessage(inbox, Mail("e@example.com", "old never reached", kOld));
      std::string o1 = b.AddMessage(old, Mail("f@example.com", "own", kOld));
      b.Flush();
      std::map<std::string, std::string> line;
      for (const Folder* f : {&inbox, &y2001, &old})
        for (const std::string& l : BagLines(Bag(*f))) line[FileOf(l)] = l;
      const Snapshot snap = Snap(base_);
      RunResult r = Torvex(c.spec +
                               "\nSPAM = FROM_ADDR = \"spam@\"\nWORK = FROM_ADDR = \"work@\"\n"
                               "ACCOUNT = \"Home\"\n"
                               "FOLDER = \"Inbox\" \"2001\"\nDELETE = SPAM\nMOVE = OLD = \"Old Mail\"\n"
                               "FOLDER = \"Inbox\"\nMOVE = OLD = \"Old Mail\"\nDELETE = SPAM\n"
                               "MOVE = WORK \"Work\" \"Inbox\"\n",
                           mode, kInTmp);
      // The fatal line names the index and the corrupt line's place in it.
      EXPECT_TRUE(EndedWith(r, "Corrupt folder.bag. HOME.ACT\\INBOX.FLD\\FOLDER.BAG line 5: too few fields"))
          << Context(r);
      if (mode == "Checkout") {
        EXPECT_EQ(Snap(base_), snap) << Diff(snap, Snap(base_));
        continue;
      }
      EXPECT_EQ(CheckStore(base_),
                std::vector<std::string>{"HOME.ACT/INBOX.FLD: line without a file name: " + Show(c.corrupt)});
      // 2001 deleted y1 and moved y2; Inbox, Work and the rest are as they
      // were.
      Snapshot want = snap;
      const std::string from = fs::relative(y2001.path, base_).generic_string() + "/";
      const std::string to = fs::relative(old.path, base_).generic_string() + "/";
      want.erase(from + y1);
      want[to + y2] = want.at(from + y2);
      want.erase(from + y2);
      want[from + "FOLDER.BAG"] = line[y3];
      want[to + "FOLDER.BAG"] = line[o1] + line[y2];
      EXPECT_TRUE(fs::exists(inbox.path / i1));
      EXPECT_FALSE(fs::exists(workInbox.path / i4));
      Snapshot got = Snap(base_);
      EXPECT_EQ(got, want) << Diff(want, got);

      r = Torvex("SPAM = FROM_ADDR = \"spam@\"\nACCOUNT = \"Home\"\nFOLDER = \"Old Mail\"\nDELETE = SPAM\n", "Checkout");
      ASSERT_EQ(r.exit_code, 0) << Context(r);
      EXPECT_FALSE(HasLine(r, "An interrupted run left TORVEX.JNL; the next Run or Force repairs the store.")) << r.out;
      r = Torvex("", "Run");
      ASSERT_EQ(r.exit_code, 0) << Context(r);
      EXPECT_EQ(CountStarting(r, "Repair"), 0) << r.out;
      got = Snap(base_);
      EXPECT_EQ(got, want) << Diff(want, got);
    }
  }
}

// ---- a last line without a line feed -----------------------------

// Such a line is kept, and gets CR LF when the index is rewritten or when
// it is moved into another index.
TEST_F(RunnerTest, LastLineWithoutLineFeed) {
  auto [b, home, inbox] = NewHomeStore();
  auto& news = b.AddFolder(home, "NEWS.FLD", "News");
  auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  std::string gone = b.AddMessage(inbox, Mail("spam@example.com", "ad", kRecent));
  std::string last = b.AddMessage(inbox, Mail("a@example.com", "last", kRecent));
  std::string n1 = b.AddMessage(news, Mail("b@example.com", "kept", kRecent));
  std::string n2 = b.AddMessage(news, Mail("c@example.com", "moved", kOld));
  b.Flush();
  std::vector<std::string> in = BagLines(Bag(inbox)), nw = BagLines(Bag(news));
  auto cut = [](std::string l) { return l.substr(0, l.size() - 2); };
  WriteFile(inbox.path / "FOLDER.BAG", in[0] + cut(in[1]));
  WriteFile(news.path / "FOLDER.BAG", nw[0] + cut(nw[1]));
  RunResult r = Torvex(
      "SPAM = FROM_ADDR = \"spam@\"\nOLD = AGE > 730D\nACCOUNT = \"Home\"\n"
      "FOLDER = \"Inbox\"\nDELETE = SPAM\n"
      "FOLDER = \"News\"\nMOVE = OLD = \"Old Mail\"\n",
      "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(Bag(inbox), in[1]);
  EXPECT_EQ(Bag(news), nw[0]);
  EXPECT_EQ(Bag(old), nw[1]);
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
  (void)gone, (void)last, (void)n1, (void)n2;
}

// ---- the bundled sample ------------------------------------------

fs::path SourceDir() {
#ifdef TORVEX_SOURCE_DIR
  return TORVEX_SOURCE_DIR;
#else
  return fs::path(__FILE__).parent_path().parent_path();
#endif
}

// Whole hours from the line's date and time to now, local time, as the run
// measures them.
long AgeHours(const std::string& line) {
  std::string date = Field(line, 2).value_or(""), time = Field(line, 3).value_or("");
  using namespace std::chrono;
  year_month_day d{year{std::stoi(date.substr(0, 4))}, month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                   day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
  long then = sys_days{d}.time_since_epoch().count() * 86400L + std::stol(time.substr(0, 2)) * 3600 +
              std::stol(time.substr(3, 2)) * 60 + std::stol(time.substr(6, 2));
  std::time_t t = std::time(nullptr);
  std::tm local = *std::localtime(&t);
  year_month_day today{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                       day{static_cast<unsigned>(local.tm_mday)}};
  long now = sys_days{today}.time_since_epoch().count() * 86400L + local.tm_hour * 3600 + local.tm_min * 60 +
             local.tm_sec;
  return (now - then) / 3600;
}

// sample/nightly.cfg on a copy of sample/store: Checkout changes nothing;
// Run deletes the advertisements of Home/Inbox, moves its mail older than
// two years to Old Mail and copies the old mail of Work Mail/Projects/Archive
// there too, and leaves every other folder's messages and index as they were.
TEST(SampleTest, NightlyConfiguration) {
  const fs::path source = SourceDir() / "sample";
  ASSERT_TRUE(fs::is_directory(source / "store")) << source;
  TempDir dir;
  const fs::path base = fs::path(dir.path()) / "store";
  fs::copy(source / "store", base, fs::copy_options::recursive);
  std::string cfg = ReadFile(source / "nightly.cfg");
  ASSERT_NE(cfg.find("@BASE@"), std::string::npos);
  cfg.replace(cfg.find("@BASE@"), 6, base.string());
  const std::string cfgPath = dir.Write("nightly.cfg", cfg);
  const fs::path inbox = base / "HOME.ACT/INBOX.FLD", old = base / "HOME.ACT/OLDMAIL.FLD",
                 archive = base / "WORK.ACT/PROJECTS.FLD/ARCHIVE.FLD";
  auto upper = [](const std::optional<std::string>& f) { return Upper(f.value_or("")); };
  const std::vector<std::string> inboxLines = BagLines(ReadFile(inbox / "FOLDER.BAG"));
  const std::vector<std::string> archiveLines = BagLines(ReadFile(archive / "FOLDER.BAG"));
  const std::vector<std::string> oldLines = BagLines(ReadFile(old / "FOLDER.BAG"));
  std::vector<std::string> deleted, moved, kept, copied;
  for (const std::string& l : inboxLines) {
    bool ad = upper(Field(l, 7)).find("OFFERS") != std::string::npos ||
              upper(Field(l, 4)).find("SPECIAL OFFER") != std::string::npos;
    (ad ? deleted : AgeHours(l) > 730 * 24 ? moved : kept).push_back(l);
  }
  for (const std::string& l : archiveLines)
    if (AgeHours(l) > 730 * 24) copied.push_back(l);
  ASSERT_FALSE(deleted.empty());
  ASSERT_FALSE(moved.empty());
  ASSERT_FALSE(copied.empty());
  ASSERT_FALSE(kept.empty());
  const Snapshot snap = Snap(base);
  ASSERT_EQ(CheckStore(base), std::vector<std::string>{});

  RunOptions o = At(dir.path());
  o.env.push_back("TMP");
  RunResult r = RunTorvex({cfgPath}, o);
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(Snap(base), snap) << Diff(snap, Snap(base));
  for (const std::string& l : deleted)
    EXPECT_TRUE(HasLine(r, "Deleting: HOME.ACT\\INBOX.FLD\\" + FileOf(l))) << FileOf(l) << "\n" << r.out;
  for (const std::string& l : moved)
    EXPECT_TRUE(HasLine(r, "Moving: HOME.ACT\\INBOX.FLD\\" + FileOf(l) + " to HOME.ACT\\OLDMAIL.FLD\\" + FileOf(l)))
        << r.out;
  for (const std::string& l : copied)
    EXPECT_TRUE(HasLine(r, "Copying: " + FileOf(l) + " to HOME.ACT\\OLDMAIL.FLD")) << r.out;

  r = RunTorvex({cfgPath, "Run"}, o);
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(CheckStore(base), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(inbox / "FOLDER.BAG"), Join(kept));
  for (const std::string& l : deleted) EXPECT_FALSE(fs::exists(inbox / FileOf(l))) << FileOf(l);
  for (const std::string& l : moved) {
    EXPECT_FALSE(fs::exists(inbox / FileOf(l))) << FileOf(l);
    EXPECT_EQ(ReadFile(old / FileOf(l)), snap.at("HOME.ACT/INBOX.FLD/" + FileOf(l))) << FileOf(l);
  }
  for (const std::string& l : copied) {
    EXPECT_EQ(ReadFile(archive / FileOf(l)), snap.at("WORK.ACT/PROJECTS.FLD/ARCHIVE.FLD/" + FileOf(l)));
    EXPECT_EQ(ReadFile(old / FileOf(l)), ReadFile(archive / FileOf(l))) << FileOf(l);
  }
  EXPECT_EQ(ReadFile(archive / "FOLDER.BAG"), Join(archiveLines));
  // Old Mail: its own lines, then the moved and the copied ones; the two
  // accounts are walked in directory order, each group keeps its own.
  std::vector<std::string> after = BagLines(ReadFile(old / "FOLDER.BAG"));
  ASSERT_EQ(after.size(), oldLines.size() + moved.size() + copied.size());
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<long>(oldLines.size())), oldLines);
  std::vector<std::string> movedPart, copiedPart;
  for (auto it = after.begin() + static_cast<long>(oldLines.size()); it != after.end(); ++it)
    (std::find(moved.begin(), moved.end(), *it) != moved.end() ? movedPart : copiedPart).push_back(*it);
  EXPECT_EQ(movedPart, moved);
  EXPECT_EQ(copiedPart, copied);
  // Folders without actions are as they were (Sent Mail archives, which
  // needs the zip programs, and is covered by the checker above).
  Snapshot now = Snap(base);
  for (const auto& [path, bytes] : snap) {
    if (fs::path(path).parent_path() == "HOME.ACT/INBOX.FLD") continue;
    if (path.rfind("HOME.ACT/OLDMAIL.FLD/", 0) == 0 || path.rfind("HOME.ACT/SENT.FLD/", 0) == 0) continue;
    if (path.rfind("WORK.ACT/PROJECTS.FLD/ARCHIVE.FLD/", 0) == 0) continue;
    EXPECT_TRUE(now.count(path) && now.at(path) == bytes) << path;
  }
  EXPECT_EQ(now.count("TORVEZIP.LST"), 0u);
}

// Unquoted text is one word: what the reader passes over after it is named,
// with the quoted form to write; the selection stays as the language has it.
TEST_F(RunnerTest, UnquotedTextIsNamed) {
  auto [b, home, inbox] = NewHomeStore();
  b.AddMessage(inbox, Mail("offers@megadeals.example.com", "Sale"));
  b.AddMessage(inbox, Mail("ann@example.com", "Hello world"));
  b.Flush();
  struct Case {
    const char* condition;
    const char* warning;  // "" for none
    int selected;
  } cases[] = {
      {"FROM_ADDR = offers.nosuchdomain",
       "Line 1: unquoted text OFFERS.NOSUCHDOMAIN is compared as OFFERS alone; quote it: FROM_ADDR = "
       "\"OFFERS.NOSUCHDOMAIN\"",
       1},
      {"FROM_ADDR = \"offers.nosuchdomain\"", "", 0},
      {"SUBJECT = hello world", "Line 1: unquoted text HELLO WORLD is compared as HELLO alone; quote it: SUBJECT = \"HELLO WORLD\"", 1},
      {"{ SUBJECT = hello! } OR { SIZE > 99999999 }",
       "Line 1: unquoted text HELLO! is compared as HELLO alone; quote it: SUBJECT = \"HELLO!\"", 1},
      {"FROM_ADDR = offers", "", 1},
      {"{ FROM_ADDR = offers } AND { SUBJECT = sale }", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    RunResult r = Torvex(std::string("S = ") + c.condition + "\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nDELETE = S\n",
                         "Checkout");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    // The configuration's first line is BASE: the condition is statement 2.
    std::string warning = c.warning;
    if (!warning.empty()) warning.replace(0, 6, "Line 2");
    EXPECT_EQ(CountStarting(r, "Line 2: unquoted text "), warning.empty() ? 0 : 1) << r.out;
    if (!warning.empty()) {
      EXPECT_TRUE(HasLine(r, warning)) << r.out;
    }
    EXPECT_EQ(CountStarting(r, "Deleting: "), c.selected) << r.out;
  }
}

// A folder directory the run may not read is named with the system's
// reason, on the line a script looks for.
TEST_F(RunnerTest, UnreadableFolderNamesTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  auto [b, home, inbox] = NewHomeStore();
  auto& locked = b.AddFolder(home, "LOCKED.FLD", "Locked");
  b.Flush();
  for (const auto& e : fs::recursive_directory_iterator(base_))
    fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(base_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(locked.path, fs::perms::none);
  RunResult r = TorvexAsNobody("ACCOUNT = \"Home\"\n", "Checkout");
  fs::permissions(locked.path, fs::perms::owner_all);
  EXPECT_TRUE(HasLine(r, "Invalid Folder Directory: HOME.ACT\\LOCKED.FLD: FOLDER.INI: 5 (Access denied)")) << Context(r);
}

}  // namespace
