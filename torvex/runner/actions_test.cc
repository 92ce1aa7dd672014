#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/other_holder.h"
#include "support/dirlist.h"
#include "support/platform/files.h"
#include "support/queue.h"
#include "support/text.h"
#include "tests/fatal_line.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/base/globals.h"
#include "torvex/base/strstore.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/bagrec.h"
#include "torvex/runner/operations.h"

namespace fs = std::filesystem;

namespace {

// Relative to the base directory, which each test makes current.
constexpr const char* kSourceDir = "A.ACT\\IN.FLD";
constexpr const char* kTargetDir = "A.ACT\\OUT.FLD";
constexpr const char* kMsg = "M0000042.DAT";
const std::string kSource = std::string(kSourceDir) + "\\" + kMsg;
const std::string kTarget = std::string(kTargetDir) + "\\" + kMsg;

// An index line of eleven fields, each followed by 0xDE, ended by CR LF.
std::string IndexLine(const std::string& msg_file, const std::string& subject) {
  const std::vector<std::string> fields = {"1",     "0",          "2003-05-17", "14:02:09", subject, "user2",
                                           "user2", "user1",      "Sales desk", "37k",      msg_file};
  std::string line;
  for (const std::string& f : fields) line += f + kFieldSep;
  return line + "\r\n";
}

std::string OnDisk(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

bool Exists(const std::string& path) { return fs::exists(OnDisk(path)); }

std::string Content(const std::string& path) {
  std::ifstream in(OnDisk(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(OnDisk(path), std::ios::binary) << bytes;
}

const char* ModeName(std::uint8_t mode) {
  return mode == kCheckout ? "Checkout" : mode == kRun ? "Run" : "Force";
}

class ActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    GlobalsInit();
    DirListInit();
    cwd_ = fs::current_path();
    base_ = fs::temp_directory_path() /
            ("actions-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "A.ACT" / "IN.FLD");
    fs::create_directories(base_ / "A.ACT" / "OUT.FLD");
    fs::current_path(base_);
    for (Folder* f : {&source_, &target_}) {
      Mqinit(f->Folders, sizeof(Folder));
      Mqinit(f->Incoming, sizeof(BagRec));
      Mqinit(f->Actions, sizeof(Action));
    }
    StrAssign(source_.Dir, kSourceDir);
    StrAssign(target_.Dir, kTargetDir);
    // A bag buffer of two lines; the action stands on the first.
    bag_ = IndexLine(kMsg, "Quarterly figures") + IndexLine("M0000043.DAT", "Other");
    Select(bag_.c_str());
    action_.Target = &target_;
    RunMode = kRun;
  }
  void TearDown() override {
    for (Folder* f : {&source_, &target_})
      while (QEnt* e = Mqpop(f->Incoming)) DisposeQEnt(e);
    Free_Str();
    fs::current_path(cwd_);
    fs::remove_all(base_);
  }
  // What the tree run does before calling an operation.
  void Select(const char* line) {
    msg_ = MessageAt{&source_, line, MsgFileOf(line)};
    ASSERT_FALSE(msg_.name.empty());
  }
  // Carries out an action of `kind`; returns what it logged.
  std::string Call(ActionKind kind, bool& result) {
    action_.Kind = kind;
    testing::internal::CaptureStdout();
    result = Perform(action_, msg_);
    return testing::internal::GetCapturedStdout();
  }
  std::vector<const BagRec*> Queued(const Folder& f) {
    std::vector<const BagRec*> recs;
    for (QEnt* e = QFirst(f.Incoming); e != nullptr; e = QNext(e)) recs.push_back(QData<BagRec>(e));
    return recs;
  }

  fs::path cwd_, base_;
  Folder source_{}, target_{};
  Action action_{};
  MessageAt msg_{};
  std::string bag_;
};

// ---------------------------------------------------------------------------
// Delete

TEST_F(ActionsTest, ExDeleteOutcomes) {
  struct Case {
    std::uint8_t mode;
    bool present;
    bool result;
    bool remains;
    std::string log;
  };
  const Case cases[] = {
      {kRun, true, true, false, "Deleting: " + kSource + "\n"},
      {kForce, true, true, false, "Deleting: " + kSource + "\n"},
      {kCheckout, true, false, true, "Deleting: " + kSource + "\n"},
      // The line of a message whose file is gone leaves the index in every mode.
      {kRun, false, true, false, "Unavailable for delete: " + kSource + "\n"},
      {kCheckout, false, true, false, "Unavailable for delete: " + kSource + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ModeName(c.mode)) + (c.present ? ", file present" : ", file missing"));
    if (c.present) Write(kSource, "message");
    RunMode = c.mode;
    bool result;
    EXPECT_EQ(Call(ActionKind::kDelete, result), c.log);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Exists(kSource), c.remains);
    fs::remove(OnDisk(kSource));
  }
  EXPECT_EQ(source_.Incoming.count + target_.Incoming.count, 0u);
}

// A message held by another process (the client, in Force mode) is neither
// deleted nor dropped from the index.
TEST_F(ActionsTest, ExDeleteOfAFileHeldElsewhereKeepsFileAndLine) {
  Write(kSource, "message");
  OtherHolder holder(OnDisk(kSource));
  ASSERT_TRUE(holder.locked()) << "the other process could not lock the file";
  for (std::uint8_t mode : {kRun, kForce, kCheckout}) {
    RunMode = mode;
    bool result = true;
    EXPECT_EQ(Call(ActionKind::kDelete, result), "Unavailable for delete: " + kSource + "\n") << ModeName(mode);
    EXPECT_FALSE(result) << ModeName(mode);
    EXPECT_EQ(Content(kSource), "message") << ModeName(mode);
  }
}

// A file this user may not open: run as an ordinary user in a child (tests
// usually run as root, who opens anything).
TEST_F(ActionsTest, FileDeniedToThisUserStaysWithItsLine) {
  Write(kSource, "message");
  ASSERT_EQ(::chmod(OnDisk(kSource).c_str(), 0), 0);
  struct Case {
    const char* name;
    ActionKind op;
    std::string log;
  };
  const Case cases[] = {
      {"delete", ActionKind::kDelete, "Unavailable for delete: " + kSource + "\n"},
      {"move", ActionKind::kMove, "Source file in use for move/copy: " + kSource + "\n"},
  };
  for (const Case& c : cases) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(out[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(255);
      if (DirList::FileInUse(kSource) != DirList::kAccessDenied) ::_exit(254);
      bool result;
      std::string report = Call(c.op, result);
      report.insert(0, 1, result ? 'T' : 'F');
      bool sent = ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
      ::_exit(sent ? 0 : 1);
    }
    ::close(out[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    ASSERT_NE(WEXITSTATUS(status), 255) << "could not become user 65534";
    ASSERT_NE(WEXITSTATUS(status), 254) << "the file is not denied to the child";
    ASSERT_EQ(WEXITSTATUS(status), 0) << c.name;
    EXPECT_EQ(report, "F" + c.log) << c.name;
    EXPECT_TRUE(Exists(kSource)) << c.name;
  }
  EXPECT_FALSE(Exists(kTarget));
}

// ---------------------------------------------------------------------------
// Move

TEST_F(ActionsTest, ExMoveMovesTheFileAndQueuesItsLineForTheTarget) {
  Write(kSource, "first message");
  Write(std::string(kSourceDir) + "\\M0000043.DAT", "second message");
  bool result = false;
  EXPECT_EQ(Call(ActionKind::kMove, result), "Moving: " + kSource + " to " + kTarget + "\n");
  EXPECT_TRUE(result);
  EXPECT_FALSE(Exists(kSource));
  EXPECT_EQ(Content(kTarget), "first message");

  // A second message into the same target queues behind the first.
  const char* second = bag_.c_str() + bag_.find('\n') + 1;
  Select(second);
  EXPECT_EQ(Call(ActionKind::kMove, result),
            "Moving: " + std::string(kSourceDir) + "\\M0000043.DAT to " + kTargetDir + "\\M0000043.DAT\n");
  EXPECT_TRUE(result);

  std::vector<const BagRec*> recs = Queued(target_);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(std::string(recs[0]->Text), IndexLine(kMsg, "Quarterly figures")) << "exactly the first line";
  EXPECT_EQ(recs[0]->Purpose, BagPurpose::kAppend);
  EXPECT_EQ(std::string(recs[0]->Name()), kMsg);
  EXPECT_EQ(std::string(recs[1]->Text), std::string(second));
  EXPECT_EQ(std::string(recs[1]->Name()), "M0000043.DAT");
  EXPECT_EQ(source_.Incoming.count, 0u);
}

TEST_F(ActionsTest, ExMoveOutcomes) {
  struct Case {
    std::uint8_t mode;
    bool source, target;  // present before the move
    bool result;
    std::string log;
    const char* source_after;  // content, or null when absent
    const char* target_after;
  };
  const std::string moving = "Moving: " + kSource + " to " + kTarget + "\n";
  const std::string missing = "Move/copy source missing: " + kSource + "\n";
  const std::string complete = "Move/copy assumed complete: " + kSource + " to " + kTarget + "\n";
  const Case cases[] = {
      // Never replaces a message already in the target.
      {kRun, true, true, false, moving + "DosMove error: 5 (Access denied) moving " + kSource + " to " + kTarget + "\n", "source", "target"},
      {kForce, true, true, false, moving + "DosMove error: 5 (Access denied) moving " + kSource + " to " + kTarget + "\n", "source", "target"},
      {kCheckout, true, true, false, moving, "source", "target"},
      {kCheckout, true, false, false, moving, "source", nullptr},
      // Moved by an earlier run: the line leaves, nothing is queued.
      {kRun, false, true, true, complete, nullptr, "target"},
      {kCheckout, false, true, true, complete, nullptr, "target"},
      {kRun, false, false, false, missing, nullptr, nullptr},
      {kCheckout, false, false, false, missing, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ModeName(c.mode)) + (c.source ? ", source present" : ", source missing") +
                 (c.target ? ", target present" : ", target missing"));
    fs::remove(OnDisk(kSource));
    fs::remove(OnDisk(kTarget));
    if (c.source) Write(kSource, "source");
    if (c.target) Write(kTarget, "target");
    RunMode = c.mode;
    bool result;
    EXPECT_EQ(Call(ActionKind::kMove, result), c.log);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Exists(kSource), c.source_after != nullptr);
    if (c.source_after != nullptr) {
      EXPECT_EQ(Content(kSource), c.source_after);
    }
    EXPECT_EQ(Exists(kTarget), c.target_after != nullptr);
    if (c.target_after != nullptr) {
      EXPECT_EQ(Content(kTarget), c.target_after);
    }
    EXPECT_EQ(target_.Incoming.count, 0u);
  }
}

// A message another program holds is named, and stays with its line; the
// run goes on.
TEST_F(ActionsTest, ExMoveOfASourceHeldElsewhereKeepsItsLine) {
  Write(kSource, "message");
  OtherHolder holder(OnDisk(kSource));
  ASSERT_TRUE(holder.locked()) << "the other process could not lock the file";
  for (std::uint8_t mode : {kCheckout, kRun}) {
    SCOPED_TRACE(ModeName(mode));
    RunMode = mode;
    bool result = true;
    EXPECT_EQ(Call(ActionKind::kMove, result), "Source file in use for move/copy: " + kSource + "\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(Content(kSource), "message");
    EXPECT_FALSE(Exists(kTarget));
  }
}

// ---------------------------------------------------------------------------
// Copy

TEST_F(ActionsTest, ExCopyOutcomes) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    bool source, target;  // present before the copy
    std::string warning;  // after the "Copying: " line
    bool queued;
    const char* target_after;  // content, or null when absent
  };
  const Case cases[] = {
      {"copy made", kRun, true, false, "", true, "source bytes\r\n\xDE"},
      {"copy made, Force", kForce, true, false, "", true, "source bytes\r\n\xDE"},
      {"target exists", kRun, true, true, "Copy target exists: " + kTarget + "\n", false, "target"},
      {"source missing", kRun, false, false, "Copy failure: " + kSource + " to " + kTarget + " code: 2 (No such file or directory)\n", false, nullptr},
      {"Checkout", kCheckout, true, false, "", false, nullptr},
      {"Checkout, target exists", kCheckout, true, true, "", false, "target"},
  };
  // An old message: the copy must keep its modification time.
  const auto mtime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(OnDisk(kSource));
    fs::remove(OnDisk(kTarget));
    if (c.source) {
      Write(kSource, "source bytes\r\n\xDE");
      fs::last_write_time(OnDisk(kSource), mtime);
    }
    if (c.target) Write(kTarget, "target");
    RunMode = c.mode;
    bool result = true;
    EXPECT_EQ(Call(ActionKind::kCopy, result), "Copying: " + std::string(kMsg) + " to " + kTargetDir + "\n" + c.warning);
    EXPECT_FALSE(result) << "a copy keeps its line";
    if (c.source) {
      EXPECT_EQ(Content(kSource), "source bytes\r\n\xDE");
    }
    EXPECT_EQ(Exists(kTarget), c.target_after != nullptr);
    if (c.target_after != nullptr) {
      EXPECT_EQ(Content(kTarget), c.target_after);
      if (!c.target) {
        EXPECT_EQ(fs::last_write_time(OnDisk(kTarget)), mtime) << "the copy keeps the modification time";
      }
    }
    // Nothing but the message itself in the target: no partial copy left.
    std::size_t files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(base_ / "A.ACT" / "OUT.FLD")) {
      EXPECT_EQ(e.path().filename(), kMsg);
      ++files;
    }
    EXPECT_EQ(files, c.target_after != nullptr ? 1u : 0u);
    std::vector<const BagRec*> recs = Queued(target_);
    ASSERT_EQ(recs.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_EQ(std::string(recs[0]->Text), IndexLine(kMsg, "Quarterly figures"));
      EXPECT_EQ(recs[0]->Purpose, BagPurpose::kAppend);
      EXPECT_EQ(std::string(recs[0]->Name()), kMsg);
      while (QEnt* e = Mqpop(target_.Incoming)) DisposeQEnt(e);
    }
    EXPECT_EQ(source_.Incoming.count, 0u);
  }
}

}  // namespace
