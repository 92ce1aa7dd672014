// Crash safety end to end. torvex_faulty, the program with a fault plan, is
// killed or has one platform call fail at a chosen point of a Run that
// deletes, moves, copies, archives into an existing archive and re-indexes,
// on a store with nested folders; then the real program runs once more, and
// the store must be whole: every message that was there is still in a
// folder or its archive (unless a DELETE took it), each file and member has
// exactly one line, no index is missing and no working file is left.
//
// The kill sweep takes a sample of the calls; every call with
//   TORVEX_CRASH_SWEEP=all build/tests/e2e_tests --gtest_filter='Crash*'
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"

namespace fs = std::filesystem;
using storebuilder::Folder;
using storebuilder::Message;
using storebuilder::StoreBuilder;

namespace {

const char kConfig[] =
    "OLD = AGE > 730D\n"
    "ADS = FROM_ADDR = \"offers\"\n"
    "BIG = SIZE > 3000\n"
    "ACCOUNT = \"Home\"\n"
    "FOLDER = \"Inbox\"\n"
    "DELETE = ADS\n"
    "MOVE = OLD = \"Old Mail\"\n"
    "COPY = BIG \"Home\" \"Sent Mail\"\n"
    "FOLDER = \"Inbox\" \"2001\"\n"
    "ARCHIVE = OLD\n"
    "FOLDER = \"Sent Mail\"\n"
    "REINDEX = READ\n";

class CrashTest : public StoreTest {
 protected:
  CrashTest() : template_(fs::path(dir_.path()) / "template"), bin_(fs::path(dir_.path()) / "bin") {
    fs::create_directories(bin_);
    for (const char* p : {"zip", "unzip"}) fs::create_symlink(std::string("/usr/bin/") + p, bin_ / p);
  }

  // The store of every test: Home with Inbox (and its sub-folder 2001, whose
  // archive holds two messages already), Old Mail and Sent Mail; Work with
  // Projects, which no statement names.
  void BuildStore() {
    StoreBuilder& b = NewStore();
    auto& home = b.AddAccount("HOME.ACT", "Home");
    auto& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
    auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
    auto& oldMail = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    auto& sent = b.AddFolder(home, "OUTBOX.FLD", "Sent Mail");
    auto& work = b.AddAccount("WORK.ACT", "Work");
    auto& projects = b.AddFolder(work, "PROJECTS.FLD", "Projects");
    auto add = [&](Folder& f, const std::string& from, storebuilder::DateTime date, std::size_t body = 600) {
      messages_.push_back(b.AddMessage(f, Mail(from, "about " + from, date, body)));
      if (from.rfind("offers", 0) == 0) deletable_.insert(messages_.back());
    };
    add(y2001, "first@example.com", kOld);
    add(y2001, "second@example.com", kOld);
    b.Flush();
    RunResult r = Torvex("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\" \"2001\"\nARCHIVE = OLD\n", "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    ASSERT_TRUE(fs::exists(y2001.path / "TORVEX.ZIP")) << r.out;
    for (int i = 0; i < 3; ++i) add(inbox, "offers" + std::to_string(i) + "@shop.example", kRecent);
    for (int i = 0; i < 4; ++i) add(inbox, "old" + std::to_string(i) + "@example.com", kOld);
    for (int i = 0; i < 3; ++i) add(inbox, "new" + std::to_string(i) + "@example.com", kRecent, i < 2 ? 5000 : 600);
    for (int i = 0; i < 4; ++i) add(y2001, "past" + std::to_string(i) + "@example.com", kOld);
    for (int i = 0; i < 2; ++i) add(y2001, "now" + std::to_string(i) + "@example.com", kRecent);
    for (int i = 0; i < 2; ++i) add(oldMail, "kept" + std::to_string(i) + "@example.com", kOld);
    for (int i = 0; i < 2; ++i) add(sent, "sent" + std::to_string(i) + "@example.com", kRecent);
    for (int i = 0; i < 2; ++i) add(projects, "plan" + std::to_string(i) + "@example.com", kOld);
    b.Flush();
    ASSERT_EQ(CheckStore(base_), std::vector<std::string>{});
    fs::remove_all(template_);
    fs::copy(base_, template_, fs::copy_options::recursive);
  }

  void ResetStore() {
    fs::remove_all(base_);
    fs::copy(template_, base_, fs::copy_options::recursive);
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }

  std::vector<std::string> Env(const std::string& fault) const {
    return {"PATH=" + bin_.string() + ":/usr/bin:/bin", "TORVEX_FAULT=" + fault,
            "TORVEX_FAULT_COUNT=" + (fs::path(dir_.path()) / "count").string()};
  }

  RunResult Faulty(const std::string& fault, const std::string& config = kConfig,
                   const std::vector<std::string>& env = {}) {
    std::string cfg = dir_.Write("faulty.cfg", "BASE = \"" + base_.string() + "\"\n" + config);
    RunOptions o = At(dir_.path());
    o.env = Env(fault);
    o.env.push_back("TMP=" + tmp_.string());
    o.env.insert(o.env.end(), env.begin(), env.end());
    return ::Run(TORVEX_FAULTY_BIN, {cfg, "Run"}, o);
  }

  // A Run on the store as it is, followed by the model of a file system that
  // keeps only flushed data (tests/durable_model.h): what it relied on before
  // it was on disk (`faults`, a line each), and the store as a machine stop
  // after each flush leaves it, in order.
  std::vector<fs::path> TracedRun(std::string& faults) {
    const fs::path trace = fs::path(dir_.path()) / "trace";
    fs::remove_all(trace);
    fs::create_directories(trace);
    RunResult r = Faulty("trace", kConfig, {"TORVEX_TRACE_STORE=" + base_.string(), "TORVEX_TRACE_DIR=" + trace.string()});
    EXPECT_EQ(r.exit_code, 0) << Context(r);
    faults = fs::exists(trace / "faults") ? ReadFile(trace / "faults") : "";
    std::vector<fs::path> states;
    for (const auto& e : fs::directory_iterator(trace))
      if (e.path().filename().string().rfind("state-", 0) == 0) states.push_back(e.path());
    std::sort(states.begin(), states.end());
    return states;
  }

  // Platform calls of a whole Run without faults.
  std::uint64_t CountCalls() {
    ResetStore();
    RunResult r = Faulty("count");
    EXPECT_EQ(r.exit_code, 0) << Context(r);
    return std::strtoull(ReadFile(fs::path(dir_.path()) / "count").c_str(), nullptr, 10);
  }

  // The store after a faulty run and one more normal one.
  void ExpectWhole(const std::string& what) {
    SCOPED_TRACE(what);
    // A stand-in for zip or unzip that killed the run inherited its store
    // lock, and holds it until it has ended too.
    ASSERT_TRUE(WaitForStoreLock()) << "the store stays locked";
    RunResult again = Torvex(kConfig, "Run", {"PATH=" + bin_.string() + ":/usr/bin:/bin"});
    ASSERT_EQ(again.exit_code, 0) << Context(again);
    EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
    const std::map<std::string, int> places = Places(base_);
    for (const std::string& m : messages_) {
      if (deletable_.count(m) > 0) continue;
      EXPECT_GE(places.count(m) ? places.at(m) : 0, 1) << m << " is lost\n" << again.out;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(base_))
      if (IsLeftover(e.path().filename().string())) left.push_back(fs::relative(e.path(), base_).string());
    for (const auto& e : fs::directory_iterator(tmp_)) left.push_back("TMP/" + e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }

  // Waits, up to five seconds, until no process holds the store lock.
  bool WaitForStoreLock() const {
    const int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool free = false;
    for (int i = 0; i < 500 && !(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0); ++i) ::usleep(10000);
    ::close(fd);
    return free;
  }

  // The calls to try: all with TORVEX_CRASH_SWEEP=all, else the first and
  // last few and an even spread between.
  static std::vector<std::uint64_t> Sample(std::uint64_t calls, std::uint64_t spread) {
    const char* sweep = std::getenv("TORVEX_CRASH_SWEEP");
    std::set<std::uint64_t> at;
    if (sweep != nullptr && std::string(sweep) == "all") {
      for (std::uint64_t k = 1; k <= calls; ++k) at.insert(k);
    } else {
      for (std::uint64_t k = 1; k <= std::min<std::uint64_t>(calls, 6); ++k) at.insert(k);
      for (std::uint64_t k = calls > 6 ? calls - 5 : 1; k <= calls; ++k) at.insert(k);
      for (std::uint64_t k = 1; k <= calls; k += std::max<std::uint64_t>(1, calls / spread)) at.insert(k);
    }
    return {at.begin(), at.end()};
  }

  fs::path template_, bin_;
  std::vector<std::string> messages_;
  std::set<std::string> deletable_;
};

// A kill before any one platform call, then a normal run.
TEST_F(CrashTest, KillAtAnyCallLosesNothing) {
  BuildStore();
  const std::uint64_t calls = CountCalls();
  ASSERT_GT(calls, 100u);
  for (std::uint64_t k : Sample(calls, 120)) {
    ResetStore();
    RunResult killed = Faulty("kill:" + std::to_string(k));
    ASSERT_TRUE(killed.signal == 9 || killed.exit_code == 0) << "call " << k << "\n" << Context(killed);
    ExpectWhole("killed before call " + std::to_string(k) + " of " + std::to_string(calls));
    if (HasFatalFailure() || testing::Test::HasFailure()) break;
  }
}

// One platform call fails with a disk's or a file system's error; the run
// goes on or stops as it must, and the next one finds the store whole.
TEST_F(CrashTest, FailedCallsLoseNothing) {
  BuildStore();
  const std::uint64_t calls = CountCalls();
  for (const char* err : {"ENOSPC", "EIO", "EXDEV", "EACCES"}) {
    for (std::uint64_t k : Sample(calls, 40)) {
      ResetStore();
      RunResult failed = Faulty(std::string("err:") + err + ":" + std::to_string(k));
      // 3: the client guard could not open QUILLO.EXE, and takes it for running.
      ASSERT_TRUE(failed.exit_code == 0 || failed.exit_code == 3 || failed.exit_code == 5) << err << " at " << k << "\n" << Context(failed);
      ExpectWhole(std::string(err) + " at call " + std::to_string(k) + "\n" + failed.out);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Every delete and replace of a Run, and of the repair after a kill, comes
// after the flush of what holds the content in its place: the new archive
// before the messages it holds and the old archive go, a new index before
// the old one, the whole store before the journal.
TEST_F(CrashTest, WhatARunReliesOnIsOnDiskFirst) {
  BuildStore();
  ResetStore();
  std::string faults;
  TracedRun(faults);
  EXPECT_EQ(faults, "");
  const std::uint64_t calls = CountCalls();
  std::size_t tried = 0;
  for (std::uint64_t k : Sample(calls, 12)) {
    ResetStore();
    RunResult killed = Faulty("kill:" + std::to_string(k));
    ASSERT_TRUE(killed.signal == 9 || killed.exit_code == 0) << "call " << k << "\n" << Context(killed);
    TracedRun(faults);
    EXPECT_EQ(faults, "") << "the repair after a kill before call " << k;
    if (testing::Test::HasFailure()) break;
    ++tried;
  }
  std::printf("repairs traced: %zu kill points of %llu calls\n", tried, static_cast<unsigned long long>(calls));
}

// A machine stop after any flush of a Run, on a file system that keeps only
// flushed data, then one more Run: nothing lost, nothing left over.
TEST_F(CrashTest, MachineStopAfterAnyFlushLosesNothing) {
  BuildStore();
  ResetStore();
  std::string faults;
  const std::vector<fs::path> states = TracedRun(faults);
  ASSERT_GT(states.size(), 10u);
  std::size_t tried = 0;
  for (std::uint64_t k : Sample(states.size(), 30)) {
    fs::remove_all(base_);
    fs::copy(states[k - 1], base_, fs::copy_options::recursive);
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    ExpectWhole("a machine stop after flush " + std::to_string(k) + " of " + std::to_string(states.size()));
    if (testing::Test::HasFailure()) break;
    ++tried;
  }
  std::printf("machine stops tried: %zu of %zu flushes\n", tried, states.size());
}

// Kills inside zip and unzip: a stand-in starts the real program and ends
// it and torvex while it works, or right after it finished.
TEST_F(CrashTest, KillInsideZipAndUnzip) {
  BuildStore();
  for (const char* program : {"zip", "unzip"}) {
    for (const char* when : {"during", "after"}) {
      SCOPED_TRACE(std::string(program) + " " + when);
      fs::remove(bin_ / program);
      std::string script = std::string("#!/bin/sh\n") + "/usr/bin/" + program + " \"$@\" &\nchild=$!\n" +
                           (std::string(when) == "during" ? "sleep 0.01\n" : "wait $child\n") +
                           "kill -9 $child $PPID 2>/dev/null\nexit 9\n";
      WriteFile(bin_ / program, script);
      fs::permissions(bin_ / program, fs::perms::owner_all);
      ResetStore();
      RunResult killed = Faulty("count");
      EXPECT_EQ(killed.signal, 9) << Context(killed);
      fs::remove(bin_ / program);
      fs::create_symlink(std::string("/usr/bin/") + program, bin_ / program);
      ExpectWhole(std::string("killed ") + when + " " + program);
    }
  }
}

// zip killed before each of its writes while it appends to the archive
// (through strace's fault injection), and either the run goes on and puts
// the archive back itself, byte for byte, or the run is killed with it and
// the next run's repair does: nothing lost either way.
TEST_F(CrashTest, KillAtAnyWriteOfZipLosesNothing) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  BuildStore();
  const fs::path y2001 = base_ / "HOME.ACT" / "INBOX.FLD" / "2001.FLD";
  const fs::path writes = fs::path(dir_.path()) / "zip-writes";
  auto useZip = [&](const std::string& script) {
    fs::remove(bin_ / "zip");
    WriteFile(bin_ / "zip", "#!/bin/sh\n" + script);
    fs::permissions(bin_ / "zip", fs::perms::owner_all);
  };
  ResetStore();
  useZip("exec strace -qq -o " + writes.string() + " -e trace=write /usr/bin/zip \"$@\"\n");
  ASSERT_EQ(Faulty("count").exit_code, 0);
  std::size_t count = 0;
  for (const std::string& line : Lines(ReadFile(writes)))
    if (line.rfind("write(", 0) == 0) ++count;
  ASSERT_GT(count, 2u);
  for (const bool runToo : {false, true}) {
    for (std::size_t k = 1; k <= count; ++k) {
      const std::string what = std::string(runToo ? "zip and the run" : "zip") + " killed before its write " +
                               std::to_string(k) + " of " + std::to_string(count);
      SCOPED_TRACE(what);
      ResetStore();
      const std::string archive = ReadFile(y2001 / "TORVEX.ZIP");
      const std::string zip = "strace -qq -o /dev/null -e trace=write -e inject=write:signal=KILL:when=" +
                              std::to_string(k) + " /usr/bin/zip \"$@\"\n";
      useZip(runToo ? zip + "rc=$?\nkill -9 $PPID\nexit $rc\n" : "exec " + zip);
      RunResult killed = Faulty("count");
      if (runToo) {
        ASSERT_EQ(killed.signal, 9) << Context(killed);
      } else {
        ASSERT_EQ(killed.exit_code, 0) << Context(killed);
        EXPECT_TRUE(ReadFile(y2001 / "TORVEX.ZIP") == archive) << "the archive is not as it was\n" << killed.out;
      }
      useZip("exec /usr/bin/zip \"$@\"\n");
      ExpectWhole(what);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A Run killed while zip works: zip holds the store's lock, so a second Run
// is refused until zip has ended; then the next Run finds the store whole.
TEST_F(CrashTest, KilledRunLeavesTheStoreLockedWhileZipWorks) {
  BuildStore();
  ResetStore();
  const fs::path ended = fs::path(dir_.path()) / "zip-ended";
  fs::remove(bin_ / "zip");
  // Kills the run, then works on: its output no longer reaches the run's.
  WriteFile(bin_ / "zip", "#!/bin/sh\nexec >/dev/null 2>&1\nkill -9 $PPID\nsleep 2\n/usr/bin/zip \"$@\"\n"
                          "echo $? > " + ended.string() + "\n");
  fs::permissions(bin_ / "zip", fs::perms::owner_all);
  RunResult killed = Faulty("count");
  ASSERT_EQ(killed.signal, 9) << Context(killed);
  RunResult second = Torvex(kConfig, "Run", {"PATH=" + bin_.string() + ":/usr/bin:/bin"});
  EXPECT_FALSE(fs::exists(ended)) << "zip ended before the second run: the test proves nothing";
  EXPECT_TRUE(EndedWith(second, "Store in use.")) << Context(second);
  for (int i = 0; i < 200 && !fs::exists(ended); ++i) ::usleep(50000);
  ASSERT_TRUE(fs::exists(ended));
  fs::remove(bin_ / "zip");
  fs::create_symlink("/usr/bin/zip", bin_ / "zip");
  ExpectWhole("after the killed run's zip ended");
}

// A zip that says it succeeded but leaves a damaged archive is caught: the
// archive is put back, and every message keeps its place and its line.
TEST_F(CrashTest, DamagedArchiveIsCaught) {
  BuildStore();
  ResetStore();
  fs::remove(bin_ / "zip");
  WriteFile(bin_ / "zip",
            "#!/bin/sh\n/usr/bin/zip \"$@\" || exit $?\n"
            "out=; prev=\nfor a in \"$@\"; do\n"
            "  case $a in -*) ;; *) [ -n \"$out\" ] || out=$a;; esac\n"
            "  [ \"$prev\" = --out ] && out=$a; prev=$a\ndone\n"
            "dd if=/dev/zero of=\"$out\" bs=1 count=40 seek=30 conv=notrunc 2>/dev/null\nexit 0\n");
  fs::permissions(bin_ / "zip", fs::perms::owner_all);
  const fs::path y2001 = base_ / "HOME.ACT" / "INBOX.FLD" / "2001.FLD";
  const std::string archive = ReadFile(y2001 / "TORVEX.ZIP");
  RunResult r = Torvex(kConfig, "Run", {"PATH=" + bin_.string() + ":/usr/bin:/bin"});
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(HasLine(r, "Archive test failed: HOME.ACT\\INBOX.FLD\\2001.FLD\\TORVEX.ZIP; the archive is as it was "
                         "and nothing was archived."))
      << r.out;
  EXPECT_EQ(ReadFile(y2001 / "TORVEX.ZIP"), archive);
  fs::remove(bin_ / "zip");
  fs::create_symlink("/usr/bin/zip", bin_ / "zip");
  ExpectWhole("after a damaged archive");
}

// A second Run while one holds the store ends at once and changes nothing.
TEST_F(CrashTest, SecondRunIsRefused) {
  BuildStore();
  ResetStore();
  int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const Snapshot before = Snap(base_);
  RunResult r = Torvex(kConfig, "Run");
  EXPECT_TRUE(EndedWith(r, "Store in use.")) << Context(r);
  EXPECT_TRUE(HasLine(r, "Another run of TORVEX is changing the store " + fs::canonical(base_).string() +
                             "; nothing was changed."))
      << r.out;
  EXPECT_TRUE(Snap(base_) == before) << Diff(before, Snap(base_));
  // Checkout takes no lock.
  EXPECT_EQ(Torvex(kConfig, "Checkout").exit_code, 0);
  ::close(fd);
  ExpectWhole("after the lock was released");
}

// A file system that is really full: the run fails where it must, and the
// next one, with room again, finds the store whole. Needs root to mount.
TEST_F(CrashTest, FullFileSystemLosesNothing) {
  const fs::path mnt = fs::path(dir_.path()) / "small";
  fs::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  base_ = mnt / "store";
  BuildStore();
  ResetStore();
  // Fill what is left of the file system, but for a few bytes.
  {
    std::string chunk(4096, 'x');
    FILE* f = std::fopen((mnt / "filler").c_str(), "w");
    ASSERT_NE(f, nullptr);
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  RunResult full = Torvex(kConfig, "Run", {"PATH=" + bin_.string() + ":/usr/bin:/bin"});
  EXPECT_TRUE(full.exit_code == 0 || full.exit_code == 5) << Context(full);
  fs::remove(mnt / "filler");
  ExpectWhole("after the file system was full");
}

}  // namespace

namespace {

// An index line holding a NUL byte is kept by its length: the message and
// exactly its line reach the target folder.
TEST_F(CrashTest, LineWithNulByteMovesWhole) {
  auto [b, home, inbox] = NewHomeStore();
  auto& oldMail = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  const std::string m = b.AddMessage(inbox, Mail("a@example.com", "NULHERE", kOld));
  b.Flush();
  std::string bag = Bag(inbox);
  bag.replace(bag.find("NULHERE"), 7, std::string("NUL\0ERE", 7));
  WriteFile(inbox.path / "FOLDER.BAG", bag);
  RunResult r = Torvex("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nMOVE = OLD = \"Old Mail\"\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(Bag(oldMail), bag);
  EXPECT_EQ(Bag(inbox), "");
  EXPECT_TRUE(fs::exists(oldMail.path / m));
  EXPECT_EQ(CheckStore(base_), std::vector<std::string>{});
}

}  // namespace
