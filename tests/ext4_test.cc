// A machine stop right after a Run, on a real ext4 file system. The store
// lives on an ext4 image attached to a loop device; the image file is copied
// the moment the Run has ended, without a sync. Data the file system has not
// yet written to the device is not in the copy, so the copy is the disk as a
// power cut leaves it: with ext4's delayed allocation, a file whose data no
// one flushed has no blocks yet, and after the journal's replay it is there
// with 0 bytes. The copy is mounted (the journal replayed), the program runs
// once more, and the store must be whole, every archive readable and no
// message lost that the configuration did not delete.
//
// Needs root, a free loop device and mkfs.ext4; skipped otherwise.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"

namespace fs = std::filesystem;
using storebuilder::Folder;
using storebuilder::StoreBuilder;

namespace {

// Inbox has no archive yet and 2001 has one: zip writes a new archive in
// both, and the archived messages are deleted once it tested whole.
const char kConfig[] =
    "OLD = AGE > 730D\n"
    "ADS = FROM_ADDR = \"offers\"\n"
    "BOSS = FROM_ADDR = \"boss\"\n"
    "ACCOUNT = \"Home\"\n"
    "FOLDER = \"Inbox\"\n"
    "DELETE = ADS\n"
    "MOVE = BOSS = \"Old Mail\"\n"
    "ARCHIVE = OLD\n"
    "FOLDER = \"Inbox\" \"2001\"\n"
    "ARCHIVE = OLD\n";

// A system program by name; empty when it is not installed.
std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// An image file on a loop device, mounted as ext4 with default options.
// Unmounted and detached when it goes, also when the test fails half-way.
class LoopMount {
 public:
  explicit LoopMount(std::string losetup) : losetup_(std::move(losetup)) {}
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  ~LoopMount() { Release(); }

  // "" when mounted, else what failed.
  std::string Mount(const fs::path& image, const fs::path& at) {
    RunResult l = Run(losetup_, {"--find", "--show", image.string()});
    if (l.exit_code != 0 || LastLine(l).empty()) return "losetup --find --show: " + Context(l);
    device_ = LastLine(l);
    if (::mount(device_.c_str(), at.c_str(), "ext4", 0, nullptr) != 0)
      return "mount " + device_ + " as ext4: " + std::strerror(errno);
    at_ = at;
    return {};
  }

  // "" when unmounted and detached (or never attached).
  std::string Release() {
    std::string error;
    if (!at_.empty()) {
      if (::umount(at_.c_str()) != 0) {
        error = "umount " + at_.string() + ": " + std::strerror(errno);
        ::umount2(at_.c_str(), MNT_DETACH);
      }
      at_.clear();
    }
    if (!device_.empty()) {
      RunResult d = Run(losetup_, {"-d", device_});
      if (d.exit_code != 0 && error.empty()) error = "losetup -d " + device_ + ": " + Context(d);
      device_.clear();
    }
    return error;
  }

 private:
  std::string losetup_, device_;
  fs::path at_;
};

class Ext4PowerCut : public StoreTest {
 protected:
  // Home with Inbox (its sub-folder 2001 has an archive from a first Run),
  // Old Mail as the move target and Sent Mail, which no statement names;
  // mail old and new.
  void BuildStore() {
    StoreBuilder& b = NewStore();
    auto& home = b.AddAccount("HOME.ACT", "Home");
    auto& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
    auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
    auto& oldMail = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    auto& sent = b.AddFolder(home, "OUTBOX.FLD", "Sent Mail");
    auto add = [&](Folder& f, const std::string& from, storebuilder::DateTime date, std::size_t body = 600) {
      messages_.push_back(b.AddMessage(f, Mail(from, "about " + from, date, body)));
      if (from.rfind("offers", 0) == 0) deletable_.insert(messages_.back());
      if (from.rfind("old", 0) == 0 || from.rfind("past", 0) == 0) archived_[&f].push_back(messages_.back());
    };
    add(y2001, "first@example.com", kOld);
    add(y2001, "second@example.com", kOld);
    b.Flush();
    RunResult r =
        Torvex("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\" \"2001\"\nARCHIVE = OLD\n", "Run", Env());
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    ASSERT_TRUE(fs::exists(y2001.path / "TORVEX.ZIP")) << r.out;
    for (int i = 0; i < 3; ++i) add(inbox, "offers" + std::to_string(i) + "@shop.example", kRecent);
    for (int i = 0; i < 6; ++i) add(inbox, "old" + std::to_string(i) + "@example.com", kOld, 4000);
    for (int i = 0; i < 2; ++i) add(inbox, "boss" + std::to_string(i) + "@example.com", i == 0 ? kOld : kRecent);
    for (int i = 0; i < 3; ++i) add(inbox, "new" + std::to_string(i) + "@example.com", kRecent);
    for (int i = 0; i < 6; ++i) add(y2001, "past" + std::to_string(i) + "@example.com", kOld, 4000);
    for (int i = 0; i < 2; ++i) add(y2001, "now" + std::to_string(i) + "@example.com", kRecent);
    for (int i = 0; i < 2; ++i) add(oldMail, "kept" + std::to_string(i) + "@example.com", kOld);
    for (int i = 0; i < 2; ++i) add(sent, "sent" + std::to_string(i) + "@example.com", kRecent);
    b.Flush();
    ASSERT_EQ(CheckStore(base_), std::vector<std::string>{});
  }

  static std::vector<std::string> Env() { return {"PATH=/usr/bin:/bin"}; }

  // Each TORVEX.ZIP and its size, for the log of a failure.
  std::string Archives() const {
    std::vector<std::string> lines;
    for (const auto& e : fs::recursive_directory_iterator(base_))
      if (e.is_regular_file() && Upper(e.path().filename().string()) == "TORVEX.ZIP")
        lines.push_back("  " + fs::relative(e.path(), base_).string() + ": " + std::to_string(e.file_size()) +
                        " bytes\n");
    return Join(Sorted(lines));
  }

  std::vector<std::string> messages_;
  std::set<std::string> deletable_;
  std::map<const Folder*, std::vector<std::string>> archived_;  // what the Run takes into each archive
};

TEST_F(Ext4PowerCut, RunThenMachineStopLosesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device and mount ext4";
  const std::string mkfs = Tool("mkfs.ext4"), losetup = Tool("losetup"), cp = Tool("cp");
  if (mkfs.empty() || losetup.empty() || cp.empty())
    GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs), losetup (util-linux) and cp";
  const fs::path disk = fs::path(dir_.path()) / "disk.img";
  const fs::path stopped = fs::path(dir_.path()) / "stopped.img";
  const fs::path mnt = fs::path(dir_.path()) / "mnt";
  fs::create_directories(mnt);
  WriteFile(disk, "");
  fs::resize_file(disk, 64u << 20);
  RunResult mk = ::Run(mkfs, {"-q", "-F", disk.string()});
  if (mk.exit_code != 0) GTEST_SKIP() << "mkfs.ext4 failed here: " << Context(mk);
  std::optional<LoopMount> fsys(std::in_place, losetup);
  if (std::string e = fsys->Mount(disk, mnt); !e.empty()) GTEST_SKIP() << "no ext4 on a loop device here: " << e;

  base_ = mnt / "store";
  BuildStore();
  if (HasFatalFailure()) return;
  // The store as the machine had it on disk before the night's run.
  {
    const int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::syncfs(fd), 0) << std::strerror(errno);
    ::close(fd);
  }

  const auto start = std::chrono::steady_clock::now();
  RunResult run = Torvex(kConfig, "Run", Env());
  const auto ended = std::chrono::steady_clock::now();
  // At once: the backing file holds only what ext4 has written to the device.
  RunResult copied = ::Run(cp, {"--sparse=always", disk.string(), stopped.string()});
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const std::string timing = "the Run took " + std::to_string(ms(ended - start)) + " ms; the copy ended " +
                             std::to_string(ms(std::chrono::steady_clock::now() - ended)) + " ms after it";
  SCOPED_TRACE(timing);
  ASSERT_EQ(run.exit_code, 0) << Context(run);
  ASSERT_EQ(copied.exit_code, 0) << Context(copied);
  // Else nothing was at stake: the Run did archive in both folders.
  for (const auto& [folder, names] : archived_) {
    const fs::path zip = folder->path / "TORVEX.ZIP";
    ASSERT_TRUE(fs::exists(zip)) << folder->dir << "\n" << run.out;
    const std::vector<std::string> members = MembersOf(zip);
    for (const std::string& m : names)
      ASSERT_TRUE(std::find(members.begin(), members.end(), m) != members.end())
          << m << " was not archived in " << folder->dir << "\n"
          << run.out;
  }

  ASSERT_EQ(fsys->Release(), "");
  fsys.emplace(losetup);
  ASSERT_EQ(fsys->Mount(stopped, mnt), "");
  const std::string afterStop = "archives after the stop:\n" + Archives();

  RunResult again = Torvex(kConfig, "Run", Env());
  EXPECT_EQ(again.exit_code, 0) << Context(again) << afterStop;
  const std::string logs = afterStop + "first Run:\n" + run.out + "Run after the stop:\n" + again.out + again.err;
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{}) << afterStop;
  const std::map<std::string, int> places = Places(base_);
  std::vector<std::string> lost;
  for (const std::string& m : messages_)
    if (deletable_.count(m) == 0 && places.count(m) == 0) lost.push_back(m);
  EXPECT_EQ(lost, std::vector<std::string>{}) << "lost in the machine stop\n" << logs;
  for (const auto& e : fs::recursive_directory_iterator(base_))
    if (e.is_regular_file() && Upper(e.path().filename().string()) == "TORVEX.ZIP") {
      RunResult t = ::Run(kUnzip, {"-tqq", e.path().string()});
      EXPECT_EQ(t.exit_code, 0) << fs::relative(e.path(), base_) << " fails unzip -t\n" << Context(t) << afterStop;
    }
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(base_))
    if (IsLeftover(e.path().filename().string())) left.push_back(fs::relative(e.path(), base_).string());
  for (const auto& e : fs::directory_iterator(tmp_)) left.push_back("TMP/" + e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{}) << again.out;
}

}  // namespace
