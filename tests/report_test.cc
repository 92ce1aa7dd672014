// What a run tells its user: the summary line that ends it, the silence of
// a quiet night, failures that name their file, and a Checkout of a store
// on a read-only file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"
#include "tools/storebuilder.h"

namespace fs = std::filesystem;
using storebuilder::Folder;
using storebuilder::SettingsKind;

namespace {

// Deletes the ads of Home/Inbox, moves its old mail to Old Mail, archives
// the old mail of Archive, copies the old mail of Work/Inbox to Old Mail
// and re-indexes Lists (where a Checkout previews the new index).
const char* const kNight =
    "ADS = FROM_ADDR = \"offers\"\n"
    "OLD = AGE > 730D\n"
    "MESSAGEINDEX =\n"
    "ACCOUNT = \"Home\"\n"
    "FOLDER = \"Inbox\"\nDELETE = ADS\nMOVE = OLD = \"Old Mail\"\n"
    "FOLDER = \"Archive\"\nARCHIVE = OLD\n"
    "FOLDER = \"Lists\"\nREINDEX = READ\nDELETE = ADS\n"
    "ACCOUNT = \"Work\"\n"
    "FOLDER = \"Inbox\"\nCOPY = OLD \"Home\" \"Old Mail\"\n";

// The same without the copy (which would bring an archived message back
// each night), archiving Old Mail too.
const char* const kQuietNight =
    "ADS = FROM_ADDR = \"offers\"\n"
    "OLD = AGE > 730D\n"
    "ACCOUNT = \"Home\"\n"
    "FOLDER = \"Inbox\"\nDELETE = ADS\nMOVE = OLD = \"Old Mail\"\n"
    "FOLDER = \"Archive\"\nARCHIVE = OLD\n"
    "FOLDER = \"Old Mail\"\nARCHIVE = OLD\n"
    "FOLDER = \"Lists\"\nREINDEX = READ\n";

class ReportTest : public StoreTest {
 protected:
  // The store kNight works on; `held` gets the path of an old Inbox message
  // that the test holds open while the run wants to move it.
  void MakeStore(fs::path* held = nullptr) {
    auto [b, home, inbox] = NewHomeStore();
    Folder& oldMail = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    Folder& archive = b.AddFolder(home, "ARCHIVE.FLD", "Archive");
    Folder& lists = b.AddFolder(home, "LISTS.FLD", "Lists");
    auto& work = b.AddAccount("WORK.ACT", "Work", SettingsKind::kCfg);
    Folder& workInbox = b.AddFolder(work, "INBOX.FLD", "Inbox");
    b.AddMessage(inbox, Mail("offers@example.com", "buy now", kRecent));
    b.AddMessage(inbox, Mail("a@example.com", "old one", kOld));
    const std::string busy = b.AddMessage(inbox, Mail("b@example.com", "old and busy", kOld));
    b.AddMessage(inbox, Mail("c@example.com", "recent", kRecent));
    b.AddMessage(oldMail, Mail("d@example.com", "kept", kOld));
    b.AddMessage(archive, Mail("e@example.com", "old to zip", kOld));
    b.AddMessage(archive, Mail("f@example.com", "old to zip too", kOld));
    b.AddMessage(archive, Mail("g@example.com", "recent stays", kRecent));
    for (int i = 0; i < 3; ++i) b.AddMessage(lists, Mail("list@example.com", "post " + std::to_string(i), kRecent));
    b.AddMessage(workInbox, Mail("h@example.com", "old for home", kOld));
    b.Flush();
    if (held != nullptr) *held = base_ / Rel(inbox, busy);
  }

  // The summary line without its time.
  static std::string Summary(const RunResult& r) {
    for (const std::string& l : Lines(r.out))
      if (l.starts_with("Summary")) return l.substr(0, l.rfind("; ") + 1);
    return "(no summary)";
  }
};

// Holds a file as another program would: an exclusive lock, released at
// the end of the scope.
class Holder {
 public:
  explicit Holder(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~Holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// One line ends every run that ends normally, with what it did; Checkout
// counts what a Run would do. A message held by another program is named,
// keeps its line, and counts as refused; the run goes on.
TEST_F(ReportTest, SummaryCountsWhatTheRunDid) {
  fs::path held;
  MakeStore(&held);
  Holder holder(held);
  ASSERT_TRUE(holder.locked());
  const std::string inUse = "Source file in use for move/copy: HOME.ACT\\INBOX.FLD\\" + held.filename().string();

  RunResult r = Torvex(kNight, "Checkout");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(Summary(r),
            "Summary (Check Out, nothing changed): 1 to delete, 1 to move, 1 to copy, 2 to archive, 3 indexed, "
            "1 refused;");
  EXPECT_TRUE(HasLine(r, inUse)) << r.out;
  EXPECT_TRUE(Lines(r.out).back().starts_with("Summary")) << r.out;

  r = Torvex(kNight, "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(Summary(r), "Summary: 1 deleted, 1 moved, 1 copied, 2 archived, 3 indexed, 1 refused;");
  EXPECT_TRUE(HasLine(r, inUse)) << r.out;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
}

// Below AUDIT zip and unzip say nothing; SILENT says nothing at all when all
// goes well, the header included, and a failure still shows, after the
// header.
TEST_F(ReportTest, QuietNightsAreQuiet) {
  struct Case {
    const char* logmode;
    bool zipTalks;  // zip's "adding:" lines reach the log
  } cases[] = {{"AUDIT", true}, {"WARN", false}, {"SILENT", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logmode);
    MakeStore();
    // A second run adds to an archive that exists: unzip runs too.
    for (int night = 0; night < 2; ++night) {
      RunResult r = Torvex(std::string("LOGMODE = ") + c.logmode + "\n" + kQuietNight, "Run");
      ASSERT_EQ(r.exit_code, 0) << Context(r);
      EXPECT_EQ(r.out.find("adding: ") != std::string::npos, c.zipTalks) << r.out;
      if (!c.zipTalks) {
        EXPECT_EQ(r.out.find("inflating: "), std::string::npos) << r.out;
      }
      if (std::string(c.logmode) == "SILENT") {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
      }
    }
    EXPECT_TRUE(fs::exists(base_ / "HOME.ACT/OLDMAIL.FLD/TORVEX.ZIP"));
    EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
  }
  RunResult r = Torvex("LOGMODE = SILENT\nACCOUNT = NOBODY\n", "Run");
  EXPECT_EQ(r.exit_code, 5);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("TORVEX: $Revision: ")) << r.out;
  EXPECT_EQ(lines[1], "Line 3:  Unknown Account: NOBODY");
}

// A store the run may not write: Checkout reads it all (settings, indexes,
// messages for the preview of a re-index) and reports exactly what it
// reports on a writable copy. The store is made read-only by mounting a
// tmpfs over the base directory and remounting it read-only, which needs
// root.
TEST_F(ReportTest, CheckoutOfAReadOnlyStoreReportsAsOnAWritableOne) {
  MakeStore();
  const std::string night = kNight;
  RunResult writable = Torvex(night, "Checkout");
  ASSERT_EQ(writable.exit_code, 0) << Context(writable);

  const fs::path saved = fs::path(dir_.path()) / "saved";
  fs::rename(base_, saved);
  fs::create_directories(base_);
  if (::mount("torvex-test", base_.c_str(), "tmpfs", 0, "size=64m") != 0) {
    const int err = errno;
    fs::remove(base_);
    fs::rename(saved, base_);
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(err) << "); needs root";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{base_};
  // cp -a: the files keep their times, which the re-index may read.
  ASSERT_EQ(::Run("/bin/cp", {"-a", saved.string() + "/.", base_.string()}).exit_code, 0);
  ASSERT_EQ(::mount(nullptr, base_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  ASSERT_NE(::access((base_ / "QUILLO.EXE").c_str(), W_OK), 0) << "the store must be read-only";
  const Snapshot snap = Snap(base_);

  RunResult readOnly = Torvex(night, "Checkout");
  ASSERT_EQ(readOnly.exit_code, 0) << Context(readOnly);
  // All but the header (its time) and the summary's time; sorted, since
  // the tree is walked in each file system's own order.
  std::vector<std::string> a = Lines(writable.out), b = Lines(readOnly.out);
  ASSERT_GT(a.size(), 2u);
  ASSERT_EQ(a.size(), b.size()) << writable.out << "\n----\n" << readOnly.out;
  EXPECT_EQ(Sorted(std::vector<std::string>(b.begin() + 1, b.end() - 1)),
            Sorted(std::vector<std::string>(a.begin() + 1, a.end() - 1)));
  EXPECT_EQ(Summary(readOnly), Summary(writable));
  EXPECT_TRUE(HasLine(readOnly, "Index of HOME.ACT\\LISTS.FLD built for the preview; the store is unchanged."))
      << readOnly.out;
  EXPECT_TRUE(Snap(base_) == snap) << Diff(snap, Snap(base_));
}

// The same without root: every directory and file of the store without
// write permission (run as uid 65534 when the tests run as root, who may
// write anything). Checkout reports what it reports on a writable store and
// changes no byte.
TEST_F(ReportTest, CheckoutOfAStoreWithoutWritePermissionReportsAsOnAWritableOne) {
  MakeStore();
  const bool root = ::geteuid() == 0;
  const std::string night = kNight;
  // Compared with a Checkout under the same user: a dropped one reads the
  // same files.
  auto checkout = [&] { return root ? TorvexAsNobody(night, "Checkout") : Torvex(night, "Checkout"); };
  if (root) fs::permissions(tmp_, fs::perms::all);
  RunResult writable = checkout();
  ASSERT_EQ(writable.exit_code, 0) << Context(writable);
  std::vector<fs::path> dirs;
  for (const auto& e : fs::recursive_directory_iterator(base_)) {
    if (e.is_directory()) dirs.push_back(e.path());
    else fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  dirs.push_back(base_);
  const fs::perms readOnlyDir = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& d : dirs) fs::permissions(d, readOnlyDir);
  struct Writable {
    std::vector<fs::path> dirs;
    ~Writable() {
      for (const fs::path& d : dirs) fs::permissions(d, fs::perms::owner_all, fs::perm_options::add);
    }
  } restore{dirs};
  if (!root) {
    ASSERT_NE(::access((base_ / "QUILLO.EXE").c_str(), W_OK), 0) << "the store must not be writable";
  }
  const Snapshot snap = Snap(base_);

  RunResult readOnly = checkout();
  ASSERT_EQ(readOnly.exit_code, 0) << Context(readOnly);
  std::vector<std::string> a = Lines(writable.out), b = Lines(readOnly.out);
  ASSERT_GT(a.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(b.begin() + 1, b.end() - 1), std::vector<std::string>(a.begin() + 1, a.end() - 1));
  EXPECT_EQ(Summary(readOnly), Summary(writable));
  EXPECT_TRUE(Snap(base_) == snap) << Diff(snap, Snap(base_));
}

}  // namespace
