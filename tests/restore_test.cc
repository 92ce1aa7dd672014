// RESTORE end to end, with the real zip and unzip: messages archived over
// several nights come back into their folder by age or by sender, each
// with its line, and leave the archive with theirs; a name already taken
// keeps its message archived; Checkout lists what a Run restores; a
// RESTORE and an ARCHIVE of one folder in one run act on nothing twice; a
// kill at any call or a failed call loses and doubles nothing.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"

namespace fs = std::filesystem;
using storebuilder::StoreBuilder;

namespace {

const char kArchiveAll[] =
    "ALL = SIZE > 0\n"
    "ACCOUNT = \"Home\"\n"
    "FOLDER = \"Inbox\"\n"
    "ARCHIVE = ALL\n";

class RestoreTest : public StoreTest {
 protected:
  // Two nights archive all of Inbox: first two old messages from ann and
  // bob, then two recent ones from cid and dan.
  void MakeStore() {
    auto [b, home, inbox] = NewHomeStore();
    inbox_ = inbox.path;
    folder_ = &inbox;
    names_["ann"] = b.AddMessage(inbox, Mail("ann@example.com", "from ann", kOld));
    names_["bob"] = b.AddMessage(inbox, Mail("bob@example.com", "from bob", kOld));
    b.Flush();
    ASSERT_EQ(Torvex(kArchiveAll, "Run").exit_code, 0);
    names_["cid"] = b.AddMessage(inbox, Mail("cid@example.com", "from cid", kRecent));
    names_["dan"] = b.AddMessage(inbox, Mail("dan@example.com", "from dan", kRecent));
    b.Flush();
    ASSERT_EQ(Torvex(kArchiveAll, "Run").exit_code, 0);
    ASSERT_EQ(Bag(inbox), "");
    lines_ = BagLines(::Run(kUnzip, {"-p", (inbox_ / "TORVEX.ZIP").string(), "TORVEX.BAG"}).out);
    ASSERT_EQ(lines_.size(), 4u);
    all_.clear();
    for (const auto& [who, name] : names_) all_.push_back(Rel(inbox, name));
  }
  std::string LineOf(const std::string& who) const {
    for (const std::string& l : lines_)
      if (FileOf(l) == names_.at(who)) return l;
    return "";
  }
  std::set<std::string> Members() const {
    std::set<std::string> m;
    for (const std::string& l : Lines(::Run(kUnzip, {"-Z1", (inbox_ / "TORVEX.ZIP").string()}).out)) m.insert(l);
    return m;
  }

  fs::path inbox_;
  storebuilder::Folder* folder_ = nullptr;
  std::map<std::string, std::string> names_;
  std::vector<std::string> lines_, all_;
};

// By age and by sender: exactly the messages selected come back, with
// their lines as the archive had them; the rest stay archived with theirs.
TEST_F(RestoreTest, BringsBackWhatASelectionTakes) {
  struct Case {
    const char* name;
    const char* spec;
    std::vector<std::string> back;
  } cases[] = {
      {"by age", "OLD = AGE > 730D\n", {"ann", "bob"}},
      {"by sender", "OLD = FROM_ADDR = \"dan@\"\n", {"dan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStore();
    const std::string config = std::string(c.spec) + "ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nRESTORE = OLD\n";
    RunResult r = Torvex(config, "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    std::vector<std::string> bag;
    for (const std::string& who : c.back) {
      EXPECT_TRUE(HasLine(r, "Restoring: " + names_[who] + " from HOME.ACT\\INBOX.FLD\\TORVEX.ZIP")) << r.out;
      EXPECT_TRUE(fs::exists(inbox_ / names_[who])) << who;
      bag.push_back(LineOf(who));
    }
    EXPECT_EQ(Sorted(BagLines(Bag(*folder_))), Sorted(bag));
    std::set<std::string> expected{"TORVEX.BAG"};
    for (const auto& [who, name] : names_)
      if (std::find(c.back.begin(), c.back.end(), who) == c.back.end()) expected.insert(name);
    EXPECT_EQ(Members(), expected);
    EXPECT_TRUE(r.out.find(", " + std::to_string(c.back.size()) + " restored, ") != std::string::npos) << r.out;
    EXPECT_EQ(CheckStore(base_, all_), std::vector<std::string>{});
  }
}

// Restoring every message of an archive leaves no archive behind.
TEST_F(RestoreTest, RestoringEverythingRemovesTheArchive) {
  MakeStore();
  RunResult r = Torvex("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nRESTORE = ALL\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_FALSE(fs::exists(inbox_ / "TORVEX.ZIP"));
  EXPECT_EQ(Sorted(BagLines(Bag(*folder_))), Sorted(lines_));
  EXPECT_EQ(CheckStore(base_, all_), std::vector<std::string>{});
  RunResult v = Torvex("", "Verify");
  EXPECT_EQ(v.exit_code, 0) << Context(v);
}

// A message whose name is taken in the folder stays archived, with its
// line, and the file there is left alone.
TEST_F(RestoreTest, ANameAlreadyTakenStaysArchived) {
  MakeStore();
  WriteFile(inbox_ / names_["ann"], "someone else's\r\n");
  RunResult r = Torvex("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nRESTORE = OLD\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(HasLine(r, "Restore target exists, the message stays archived: HOME.ACT\\INBOX.FLD\\" + names_["ann"]))
      << r.out;
  EXPECT_EQ(ReadFile(inbox_ / names_["ann"]), "someone else's\r\n");
  EXPECT_EQ(Members().count(names_["ann"]), 1u);
  EXPECT_EQ(Members().count(names_["bob"]), 0u);
  EXPECT_EQ(BagLines(Bag(*folder_)), std::vector<std::string>{LineOf("bob")});
}

// Checkout lists what the Run then does, and changes nothing.
TEST_F(RestoreTest, CheckoutListsWhatARunRestores) {
  MakeStore();
  const std::string config = "OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nRESTORE = OLD\n";
  const Snapshot before = Snap(base_);
  RunResult checkout = Torvex(config, "Checkout");
  ASSERT_EQ(checkout.exit_code, 0) << Context(checkout);
  EXPECT_TRUE(Snap(base_) == before) << Diff(before, Snap(base_));
  EXPECT_TRUE(checkout.out.find(", 2 to restore, ") != std::string::npos) << checkout.out;
  RunResult run = Torvex(config, "Run");
  ASSERT_EQ(run.exit_code, 0) << Context(run);
  EXPECT_EQ(CountStarting(checkout, "Restoring: "), 2) << checkout.out;
  for (const std::string& l : Lines(checkout.out))
    if (l.rfind("Restoring: ", 0) == 0) {
      EXPECT_TRUE(HasLine(run, l)) << l;
    }
}

// RESTORE and ARCHIVE on one folder in one run: the compiler warns, the
// restored messages are not archived again in that run, and nothing is in
// two places.
TEST_F(RestoreTest, RestoreAndArchiveInOneRunActOnNothingTwice) {
  MakeStore();
  RunResult r = Torvex("OLD = AGE > 730D\nALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nRESTORE = OLD\nARCHIVE = ALL\n",
                       "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(HasLine(r, "Folder HOME.ACT\\INBOX.FLD has RESTORE and ARCHIVE: restored mail that ARCHIVE selects is "
                         "archived again by the next night's run."))
      << r.out;
  EXPECT_EQ(CountStarting(r, "Queueing: "), 0) << r.out;
  for (const char* who : {"ann", "bob"}) EXPECT_TRUE(fs::exists(inbox_ / names_[who])) << who;
  EXPECT_EQ(Members().count(names_["ann"]), 0u);
  EXPECT_EQ(CheckStore(base_, all_), std::vector<std::string>{});
}

// A machine stop after any flush of a Run that restores, a kill before any
// platform call, or one call failing, then a normal Run: each message is in
// the folder with one line or in the archive with its line, never both,
// none lost.
TEST_F(RestoreTest, KillOrFailureAtAnyCallLosesNorDoublesNothing) {
  MakeStore();
  const fs::path master = fs::path(dir_.path()) / "master";
  fs::copy(base_, master, fs::copy_options::recursive);
  const std::string config = "OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nRESTORE = OLD\n";
  const std::string cfg = dir_.Write("faulty.cfg", "BASE = \"" + base_.string() + "\"\n" + config);
  const fs::path count = fs::path(dir_.path()) / "count";
  auto faulty = [&](const std::string& fault) {
    RunOptions o = At(dir_.path());
    o.env = {"TORVEX_FAULT=" + fault, "TORVEX_FAULT_COUNT=" + count.string(), "TMP=" + tmp_.string()};
    return ::Run(TORVEX_FAULTY_BIN, {cfg, "Run"}, o);
  };
  auto reset = [&] {
    fs::remove_all(base_);
    fs::copy(master, base_, fs::copy_options::recursive);
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  };
  auto whole = [&](const std::string& what) {
    SCOPED_TRACE(what);
    RunResult again = Torvex(config, "Run");
    ASSERT_EQ(again.exit_code, 0) << Context(again);
    const std::set<std::string> members = Members();
    const std::vector<std::string> bag = BagLines(ReadFile(inbox_ / "FOLDER.BAG"));
    const std::vector<std::string> archived =
        BagLines(::Run(kUnzip, {"-p", (inbox_ / "TORVEX.ZIP").string(), "TORVEX.BAG"}).out);
    for (const auto& entry : names_) {
      const std::string& name = entry.second;
      const bool inFolder = fs::exists(inbox_ / name), inArchive = members.count(name) > 0;
      EXPECT_NE(inFolder, inArchive) << name << (inFolder ? " in both" : " lost") << "\n" << again.out;
      const auto lines = [&](const std::vector<std::string>& ls) {
        return std::count_if(ls.begin(), ls.end(), [&](const std::string& l) { return FileOf(l) == name; });
      };
      EXPECT_EQ(lines(bag), inFolder ? 1 : 0) << name;
      EXPECT_EQ(lines(archived), inArchive ? 1 : 0) << name;
    }
    EXPECT_EQ(CheckStore(base_, all_), std::vector<std::string>{});
  };
  // A machine stop after any flush, on a file system that keeps only
  // flushed data (tests/durable_model.h), then a normal Run.
  reset();
  {
    const fs::path trace = fs::path(dir_.path()) / "trace";
    fs::create_directories(trace);
    RunOptions o = At(dir_.path());
    o.env = {"TORVEX_FAULT=trace", "TORVEX_FAULT_COUNT=" + count.string(), "TMP=" + tmp_.string(),
             "TORVEX_TRACE_STORE=" + base_.string(), "TORVEX_TRACE_DIR=" + trace.string()};
    RunResult traced = ::Run(TORVEX_FAULTY_BIN, {cfg, "Run"}, o);
    ASSERT_EQ(traced.exit_code, 0) << Context(traced);
    EXPECT_FALSE(fs::exists(trace / "faults")) << ReadFile(trace / "faults");
    std::vector<fs::path> states;
    for (const auto& e : fs::directory_iterator(trace))
      if (e.path().filename().string().rfind("state-", 0) == 0) states.push_back(e.path());
    std::sort(states.begin(), states.end());
    ASSERT_GT(states.size(), 3u);
    for (std::size_t k = 0; k < states.size(); ++k) {
      fs::remove_all(base_);
      fs::copy(states[k], base_, fs::copy_options::recursive);
      fs::remove_all(tmp_);
      fs::create_directories(tmp_);
      whole("a machine stop after flush " + std::to_string(k + 1) + " of " + std::to_string(states.size()));
      if (HasFailure()) return;
    }
  }
  reset();
  ASSERT_EQ(faulty("count").exit_code, 0);
  const std::uint64_t calls = std::strtoull(ReadFile(count).c_str(), nullptr, 10);
  ASSERT_GT(calls, 20u);
  const char* sweep = std::getenv("TORVEX_CRASH_SWEEP");
  const std::uint64_t step = sweep != nullptr && std::string(sweep) == "all" ? 1 : std::max<std::uint64_t>(1, calls / 40);
  for (std::uint64_t k = 1; k <= calls; k += step) {
    reset();
    RunResult killed = faulty("kill:" + std::to_string(k));
    ASSERT_TRUE(killed.signal == 9 || killed.exit_code == 0) << Context(killed);
    whole("killed before call " + std::to_string(k) + " of " + std::to_string(calls));
    if (HasFailure()) return;
  }
  for (const char* err : {"ENOSPC", "EIO"})
    for (std::uint64_t k = 1; k <= calls; k += step) {
      reset();
      RunResult failed = faulty(std::string("err:") + err + ":" + std::to_string(k));
      ASSERT_TRUE(failed.exit_code == 0 || failed.exit_code == 3 || failed.exit_code == 5) << Context(failed);
      whole(std::string(err) + " at call " + std::to_string(k) + "\n" + failed.out);
      if (HasFailure()) return;
    }
}

}  // namespace
