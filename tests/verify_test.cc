// Verify mode: one problem planted at a time in an otherwise whole store
// (two folders, one with an archive made by a Run), and exactly its line
// in the report, its kind in the summary, exit status 4. A store as a Run
// leaves it is whole; Verify changes no byte and needs no write permission;
// it checks nothing while a run holds the store.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"

namespace fs = std::filesystem;
using storebuilder::Folder;
using storebuilder::StoreBuilder;

namespace {

// The rule reaches only the Home account's Inbox. In the store that MakeStore builds, a Run
// therefore packs the two kOld messages into the Inbox's TORVEX.ZIP and leaves the two kRecent
// ones, and the message in Old Mail, where they are.
const char kArchive[] =
    "OLD = AGE > 730D\n"
    "ACCOUNT = \"Home\"\n"
    "FOLDER = \"Inbox\"\n"
    "ARCHIVE = OLD\n";

// The members are public because the case table's functions reach the fixture through a
// VerifyTest&, and a test class derived from it may not touch protected members through such a
// reference.
class VerifyTest : public StoreTest {
 public:
  // Inbox with two recent messages and an archive of two old ones; Old
  // Mail with one message.
  void MakeStore() {
    // The case loop calls MakeStore once per case, so each call has to start from a store without
    // the damage planted before.
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    inbox_ = inbox.path;
    old_ = old.path;
    // The returned file names are kept because the builder picks them; cases later remove
    // recent_[0] or bring archived_[0] back.
    for (int i = 0; i < 2; ++i) recent_.push_back(b.AddMessage(inbox, Mail("r@example.com", "recent", kRecent)));
    for (int i = 0; i < 2; ++i) archived_.push_back(b.AddMessage(inbox, Mail("o@example.com", "old", kOld)));
    b.AddMessage(old, Mail("k@example.com", "kept", kRecent));
    // The builder is still alive and holds the index lines in memory, so without this the Run
    // would find message files but no lines for them in FOLDER.BAG.
    b.Flush();
    RunResult r = Torvex(kArchive, "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    // Exit status 0 alone would not show that anything was archived.
    ASSERT_TRUE(fs::exists(inbox_ / "TORVEX.ZIP"));
  }
  RunResult Verify() { return Torvex("", "Verify"); }
  fs::path Base() const { return base_; }
  fs::path Scratch() const { return fs::path(dir_.path()); }

  fs::path inbox_, old_;
  std::vector<std::string> recent_, archived_;
};

TEST_F(VerifyTest, AStoreARunLeftIsWholeAndVerifyChangesNothing) {
  MakeStore();
  const Snapshot before = Snap(base_);
  RunResult r = Verify();
  EXPECT_EQ(r.exit_code, 0) << Context(r);
  // The three messages are the two left in the Inbox and the one in Old Mail; archived ones are
  // counted apart.
  EXPECT_TRUE(HasLine(r, "Verify: 2 folders, 3 messages, 2 archived messages; 0 problems.")) << r.out;
  // Problem lines start with the same word as the summary, so a count of one means that only the
  // summary was printed.
  EXPECT_EQ(CountStarting(r, "Verify: "), 1) << r.out;
  EXPECT_TRUE(Snap(base_) == before) << Diff(before, Snap(base_));
  EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
  // MODE = VERIFY, and no run mode on the command line, says the same.
  RunOptions o = At(dir_.path());
  o.env = {"TMP=" + tmp_.string()};
  RunResult m = RunTorvex({dir_.Write("verify.cfg", "BASE = \"" + base_.string() + "\"\nMODE = VERIFY\n")}, o);
  EXPECT_EQ(m.exit_code, 0) << Context(m);
  EXPECT_TRUE(HasLine(m, "Verify: 2 folders, 3 messages, 2 archived messages; 0 problems.")) << m.out;
}

TEST_F(VerifyTest, EachProblemIsNamedWithItsFix) {
  // Both members are functions because the table is built before any store exists: paths and file
  // names are known only after MakeStore has run for the case.
  struct Case {
    const char* name;
    std::function<void(VerifyTest&)> plant;
    std::function<std::string(VerifyTest&)> line;  // the report's line, up to its fix
    std::string kind;   // in the summary
  };
  const std::string in = "HOME.ACT\\INBOX.FLD";
  auto bagWith = [](VerifyTest& t, const std::function<std::string(std::string)>& change) {
    WriteFile(t.inbox_ / "FOLDER.BAG", change(ReadFile(t.inbox_ / "FOLDER.BAG")));
  };
  const std::vector<Case> cases = {
      {"message without a line",
       [](VerifyTest& t) { WriteFile(t.inbox_ / "STRAY.MSG", "From: x@example.com\r\n\r\nbody\r\n"); },
       [in](VerifyTest&) { return std::string("Verify: " + in + "\\STRAY.MSG: a message file without an index line: the client does not show it; "); },
       "1 messages without an index line"},
      {"line without its file", [&](VerifyTest& t) { fs::remove(t.inbox_ / t.recent_[0]); },
       [in](VerifyTest& t) { return "Verify: " + in + "\\FOLDER.BAG: a line names " + t.recent_[0] + ", which is not in the folder; "; },
       "1 index lines without their file"},
      {"line twice",
       [&](VerifyTest& t) { bagWith(t, [](std::string s) { return s + s.substr(0, s.find('\n') + 1); }); },
       [in](VerifyTest&) { return std::string("Verify: " + in + "\\FOLDER.BAG line 3: "); }, "1 lines twice"},
      {"line too short", [&](VerifyTest& t) { bagWith(t, [](std::string s) { return s + "1\xDE" "0\xDE\r\n"; }); },
       [in](VerifyTest&) { return std::string("Verify: " + in + "\\FOLDER.BAG line 3: the line has too few fields; "); }, "1 unreadable lines"},
      {"refused name",
       [&](VerifyTest& t) {
         // AddMessage throws for a name with a path separator, so the line is made by BagLine and
         // appended by hand. Its other fields are well formed, which leaves the name as the one
         // problem.
         bagWith(t, [](std::string s) {
           return s + StoreBuilder::BagLine(Mail("e@example.com", "x", kRecent), "..\\OUTSIDE.MSG", 100);
         });
       },
       [in](VerifyTest&) { return std::string("Verify: " + in + "\\FOLDER.BAG line 3: its file name ..\\OUTSIDE.MSG is refused (holds '/', '\\' or ':'); "); },
       "1 names refused"},
      {"two spellings", [](VerifyTest& t) { WriteFile(t.inbox_ / "folder.bag", ""); },
       [in](VerifyTest&) { return std::string("Verify: " + in + ": a store file in two spellings: "); }, "1 files in two spellings"},
      {"leftover DELETE.BAG", [](VerifyTest& t) { WriteFile(t.inbox_ / "DELETE.BAG", "old\r\n"); },
       [in](VerifyTest&) { return std::string("Verify: " + in + "\\DELETE.BAG: a run's working file; "); }, "1 leftover working files"},
      {"leftover TORVEX.ZBK", [](VerifyTest& t) { WriteFile(t.inbox_ / "TORVEX.ZBK", "end"); },
       [in](VerifyTest&) { return std::string("Verify: " + in + "\\TORVEX.ZBK: a run's working file; "); }, "1 leftover working files"},
      {"journal", [](VerifyTest& t) { WriteFile(t.Base() / "TORVEX.JNL", ""); },
       [in](VerifyTest&) { return std::string("Verify: TORVEX.JNL: an interrupted run left its journal; "); }, "1 journals"},
      {"damaged archive",
       [](VerifyTest& t) {
         std::string z = ReadFile(t.inbox_ / "TORVEX.ZIP");
         // The length stays the same and so does the directory at the archive's end. A ZIP local
         // header has 30 fixed bytes, so bytes 40 to 59 damage what follows them in the first
         // member.
         for (std::size_t i = 40; i < 60; ++i) z[i] = 'x';
         WriteFile(t.inbox_ / "TORVEX.ZIP", z);
       },
       [in](VerifyTest&) { return std::string("Verify: " + in + "\\TORVEX.ZIP: unzip -t does not find the archive whole"); }, "1 unreadable archives"},
      {"archived message without its line",
       [&](VerifyTest& t) {
         WriteFile(t.Scratch() / "EXTRA.MSG", "From: x@example.com\r\n\r\nbody\r\n");
         // The leading :: is needed: inside a test class the plain name finds testing::Test's own
         // private Run. With -j the member is stored without its directory, and -g appends it to
         // the existing archive.
         ASSERT_EQ(::Run(kZip, {"-q", "-j", "-g", (t.inbox_ / "TORVEX.ZIP").string(),
                                (t.Scratch() / "EXTRA.MSG").string()}).exit_code, 0);
       },
       [in](VerifyTest&) { return std::string("Verify: " + in + "\\TORVEX.ZIP: the member EXTRA.MSG has no line in the archive's TORVEX.BAG; "); },
       "1 archived messages without a line"},
      {"archive line without its message",
       [&](VerifyTest& t) {
         // With -p unzip writes only the member's bytes to standard output, so u.out is the
         // archive's index and can be extended as it is.
         RunResult u = ::Run(kUnzip, {"-p", (t.inbox_ / "TORVEX.ZIP").string(), "TORVEX.BAG"});
         WriteFile(t.Scratch() / "TORVEX.BAG",
                   u.out + StoreBuilder::BagLine(Mail("g@example.com", "gone", kOld), "GONE.MSG", 100));
         // The stored name is again TORVEX.BAG because -j drops the path, so zip replaces the old
         // member instead of adding a second one.
         ASSERT_EQ(::Run(kZip, {"-q", "-j", (t.inbox_ / "TORVEX.ZIP").string(), (t.Scratch() / "TORVEX.BAG").string()})
                       .exit_code,
                   0);
       },
       [in](VerifyTest&) {
         return std::string("Verify: " + in + "\\TORVEX.ZIP: the archive's TORVEX.BAG has a line for GONE.MSG, which the archive does not hold; ");
       },
       "1 archive lines without their message"},
      {"archived message also in its folder",
       [&](VerifyTest& t) {
         // File and index line must both come back. The file alone would be a message without a
         // line, and the line alone would name a missing file.
         WriteFile(t.inbox_ / t.archived_[0], "back\r\n");
         bagWith(t, [&](std::string s) {
           return s + StoreBuilder::BagLine(Mail("o@example.com", "old", kOld), t.archived_[0], 100);
         });
       },
       [in](VerifyTest& t) { return "Verify: " + in + "\\" + t.archived_[0] + ": the message is in the folder and in its archive; "; },
       "1 messages both in a folder and its archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStore();
    c.plant(*this);
    // An ASSERT that fails inside MakeStore or a plant function returns only from that function,
    // so the test itself has to stop here.
    if (HasFatalFailure()) return;
    // Taken after the planting, so the comparison below shows that Verify reports the problem
    // without repairing it.
    const Snapshot before = Snap(base_);
    RunResult r = Verify();
    EXPECT_EQ(r.exit_code, 4) << Context(r);
    std::vector<std::string> report;
    // Keeps the problem lines and drops the summary, which is told apart by " folders, ".
    for (const std::string& l : Lines(r.out))
      if (l.rfind("Verify: ", 0) == 0 && l.find(" folders, ") == std::string::npos) report.push_back(l);
    ASSERT_EQ(report.size(), 1u) << r.out;
    const std::string line = c.line(*this);
    // Only the start is compared; the wording of the fix that follows is left open.
    EXPECT_EQ(report[0].substr(0, line.size()), line) << report[0];
    EXPECT_TRUE(r.out.find("; 1 problem: " + c.kind + ".") != std::string::npos) << r.out;
    EXPECT_TRUE(Snap(base_) == before) << Diff(before, Snap(base_));
    // MakeStore appends to these lists, so without clearing, index 0 would keep naming the first
    // case's files.
    recent_.clear();
    archived_.clear();
  }
}

// Without write permission on any file or directory of the store (as uid
// 65534 when the tests run as root), Verify reports as on a writable store.
TEST_F(VerifyTest, WorksWithoutWritePermission) {
  MakeStore();
  // Gives both runs a problem to report, so more than a clean summary is compared.
  WriteFile(inbox_ / "STRAY.MSG", "From: x@example.com\r\n\r\nbody\r\n");
  // Root ignores permission bits, so the test would prove nothing unless Verify ran as another
  // user.
  const bool root = ::geteuid() == 0;
  if (root) {
    // The dropped user reads the store as its files allow.
    fs::permissions(tmp_, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(base_))
      fs::permissions(e.path(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  }
  auto verify = [&] { return root ? TorvexAsNobody("", "Verify") : Verify(); };
  RunResult writable = verify();
  ASSERT_EQ(writable.exit_code, 4) << Context(writable);
  // The recursive iterator does not yield its starting directory, so base_ is put in by hand.
  std::vector<fs::path> dirs{base_};
  for (const auto& e : fs::recursive_directory_iterator(base_)) {
    if (e.is_directory()) dirs.push_back(e.path());
    else fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  for (const fs::path& d : dirs)
    fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // Gives the directories their owner's write permission back even when an ASSERT leaves the test
  // early; an ordinary user could not delete their contents otherwise.
  struct Writable {
    std::vector<fs::path> dirs;
    ~Writable() {
      for (const fs::path& d : dirs) fs::permissions(d, fs::perms::owner_all, fs::perm_options::add);
    }
  } restore{dirs};
  const Snapshot before = Snap(base_);
  RunResult readOnly = verify();
  EXPECT_EQ(readOnly.exit_code, 4) << Context(readOnly);
  std::vector<std::string> a = Lines(writable.out), b = Lines(readOnly.out);
  ASSERT_FALSE(a.empty());
  // The first output line of each run is left out; the others must agree one by one.
  EXPECT_EQ(std::vector<std::string>(b.begin() + 1, b.end()), std::vector<std::string>(a.begin() + 1, a.end()));
  EXPECT_TRUE(Snap(base_) == before) << Diff(before, Snap(base_));
}

// While a Run holds the store, Verify checks nothing: a running run's
// journal is no problem of the store.
TEST_F(VerifyTest, ChecksNothingWhileARunHoldsTheStore) {
  MakeStore();
  // An empty journal is a problem in the table above, so a Verify that went on to check would
  // report it.
  WriteFile(base_ / "TORVEX.JNL", "");
  int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open descriptor and lasts until it is closed, so Verify must run
  // before the close. LOCK_NB makes a lock held elsewhere fail the test instead of hanging it.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  RunResult r = Verify();
  ::close(fd);
  EXPECT_TRUE(EndedWith(r, "Store in use.")) << Context(r);
  EXPECT_EQ(r.exit_code, 5);
  // Not even the summary may appear, since it would claim that the store had been checked.
  EXPECT_EQ(CountStarting(r, "Verify: "), 0) << r.out;
}

}  // namespace
