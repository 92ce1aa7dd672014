// Archiving end to end with Info-ZIP's zip and unzip: the built torvex on
// stores written in temporary directories. Archives are read back with
// unzip, and after every run that may change the store, CheckStore makes
// sure that each message is in exactly one place: in its folder with one
// FOLDER.BAG line, or in the folder's TORVEX.ZIP with one TORVEX.BAG line.
// Some tests put stand-ins for zip first on the PATH: a recorder that notes
// each call (arguments, standard input and output, the zip list as zip reads
// it, the files of the base directory at that moment) and then runs the real
// program, or a zip that fails part-way or leaves a bad archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"
#include "tools/storebuilder.h"

namespace fs = std::filesystem;
using storebuilder::DateTime;
using storebuilder::Folder;
using storebuilder::Message;
using storebuilder::StoreBuilder;

namespace {

// ---- messages ----------------------------------------------------

// Old (archived by kArchiveOld) and recent messages, interleaved.
struct Mix {
  std::vector<std::string> old, recent;
};

Mix AddMix(StoreBuilder& b, Folder& f, int old, int recent) {
  static int n = 0;
  Mix mix;
  for (int i = 0; i < std::max(old, recent); ++i) {
    ++n;
    if (i < old)
      mix.old.push_back(b.AddMessage(f, Mail("old" + std::to_string(n) + "@example.com", "old " + std::to_string(n),
                                         kOld, 300 + 97 * static_cast<std::size_t>(n % 13))));
    if (i < recent)
      mix.recent.push_back(b.AddMessage(f, Mail("new" + std::to_string(n) + "@example.com",
                                                "new " + std::to_string(n), kRecent)));
  }
  return mix;
}

// ---- log ---------------------------------------------------------

std::string Queueing(const Folder& f, const std::string& file) {
  return "Queueing: " + Path(f, file) + " for zip into " + Path(f, "TORVEX.ZIP");
}

// ---- stand-ins on the PATH ---------------------------------------

// Notes each call in a new numbered directory of $TVXLOG, then runs the real
// program: `args` holds the program's name, the working directory and the
// arguments, one a line; `stdin` and `stdout` what standard input and output
// are; `tree` every path below the working directory (the base directory),
// one a line; `list` (zip only) the bytes of the file on standard input,
// read from its start.
const char* const kRecorder =
    "#!/bin/sh\n"
    "name=${0##*/}\n"
    "[ -d \"$TVXLOG\" ] || exit 99\n"
    "i=1\n"
    "while ! mkdir \"$TVXLOG/$i\" 2>/dev/null; do i=$((i + 1)); [ $i -lt 1000 ] || exit 98; done\n"
    "printf '%s\\n' \"$name\" \"$PWD\" \"$@\" > \"$TVXLOG/$i/args\"\n"
    "readlink /proc/self/fd/0 > \"$TVXLOG/$i/stdin\"\n"
    "out=$(readlink /proc/$$/fd/1)\n"
    "printf '%s\\n' \"$out\" > \"$TVXLOG/$i/stdout\"\n"
    "find . -mindepth 1 | sed 's|^\\./||' > \"$TVXLOG/$i/tree\"\n"
    "if [ \"$name\" = zip ]; then cp /proc/self/fd/0 \"$TVXLOG/$i/list\"; fi\n"
    "exec \"/usr/bin/$name\" \"$@\"\n";

// A zip that, given -@, archives only the first $TVXTAKE names of its list
// with the other arguments it was given, then overwrites 32 bytes of the
// archive $TVXDAMAGE (when set) from byte 90, inside the first member's
// data, and ends with $TVXCODE (12 when unset). Any other call goes to the
// real zip.
const char* const kFailingZip =
    "#!/bin/sh\n"
    "list=\n"
    "for a in \"$@\"; do [ \"$a\" = \"-@\" ] && list=1; done\n"
    "[ -n \"$list\" ] || exec /usr/bin/zip \"$@\"\n"
    "for a in \"$@\"; do shift; [ \"$a\" = \"-@\" ] || set -- \"$@\" \"$a\"; done\n"
    "n=0\n"
    "while [ $n -lt \"${TVXTAKE:-1}\" ] && IFS= read -r name; do set -- \"$@\" \"$name\"; n=$((n + 1)); done\n"
    "[ $n -eq 0 ] || /usr/bin/zip \"$@\" || exit 14\n"
    "if [ -n \"$TVXDAMAGE\" ]; then\n"
    "  printf '%032d' 0 | dd of=\"$TVXDAMAGE\" bs=1 seek=90 conv=notrunc 2>/dev/null || exit 15\n"
    "fi\n"
    "exit \"${TVXCODE:-12}\"\n";

struct Call {
  std::string program, cwd;
  std::vector<std::string> args;
  std::string stdinPath, stdoutPath;
  std::set<std::string> tree;
  std::optional<std::string> list;
};

std::vector<Call> Calls(const fs::path& log) {
  std::vector<Call> calls;
  for (int i = 1; fs::exists(log / std::to_string(i)); ++i) {
    fs::path d = log / std::to_string(i);
    std::vector<std::string> lines = Lines(ReadFile(d / "args"));
    Call c;
    if (lines.size() >= 2) {
      c.program = lines[0];
      c.cwd = lines[1];
      c.args.assign(lines.begin() + 2, lines.end());
    }
    std::vector<std::string> in = Lines(ReadFile(d / "stdin"));
    if (!in.empty()) c.stdinPath = in[0];
    std::vector<std::string> out = Lines(ReadFile(d / "stdout"));
    if (!out.empty()) c.stdoutPath = out[0];
    for (const std::string& p : Lines(ReadFile(d / "tree"))) c.tree.insert(p);
    if (fs::exists(d / "list")) c.list = ReadFile(d / "list");
    calls.push_back(c);
  }
  return calls;
}

std::string ShowCalls(const std::vector<Call>& calls) {
  std::string s;
  for (const Call& c : calls) {
    s += "  " + c.program;
    for (const std::string& a : c.args) s += " [" + a + "]";
    s += " < " + c.stdinPath + "\n";
  }
  return s;
}

// ---- fixture -----------------------------------------------------

constexpr const char* kArchiveOld =
    "OLD = AGE > 730D\n"
    "ACCOUNT = \"Home\"\n"
    "FOLDER = \"Inbox\"\n"
    "ARCHIVE = OLD\n";

struct BadZip;

class ArchiveTest : public StoreTest {
 protected:
  ArchiveTest() : bin_(fs::path(dir_.path()) / "bin"), log_(fs::path(dir_.path()) / "calls") {
    fs::create_directories(bin_);
    fs::create_directories(log_);
  }

  // The environment for a run with the stand-ins of bin_ first on the PATH.
  std::vector<std::string> WithBin() const {
    return {"PATH=" + bin_.string() + ":/usr/bin:/bin", "TVXLOG=" + log_.string()};
  }

  void Script(const std::string& name, const std::string& text) const {
    WriteFile(bin_ / name, text);
    fs::permissions(bin_ / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  }
  void Link(const std::string& name) const { fs::create_symlink("/usr/bin/" + name, bin_ / name); }

  static std::vector<std::string> Rels(const Folder& f, const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const std::string& m : files) out.push_back(Rel(f, m));
    return out;
  }

  // After a run that archived `files` into the folder's archive, which held
  // `before` (name -> bytes) already: the members are exactly those, with
  // the bytes the files had in `snap`, TORVEX.BAG is `bag`, and the files
  // and any TORVEX.BAG are gone from the folder.
  void ExpectArchived(const Folder& f, const std::vector<std::string>& files, const Snapshot& snap,
                      const std::string& bag, const std::map<std::string, std::string>& before = {}) const {
    const fs::path zip = f.path / "TORVEX.ZIP";
    std::vector<std::string> expected = files;
    for (const auto& [name, bytes] : before) expected.push_back(name);
    expected.push_back("TORVEX.BAG");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(MembersOf(zip), expected);
    for (const std::string& m : files) {
      EXPECT_EQ(Member(zip, m), snap.at(Rel(f, m))) << m;
      EXPECT_FALSE(fs::exists(f.path / m)) << m;
    }
    for (const auto& [name, bytes] : before) EXPECT_EQ(Member(zip, name), bytes) << name;
    EXPECT_EQ(Member(zip, "TORVEX.BAG"), bag);
    EXPECT_FALSE(fs::exists(f.path / "TORVEX.BAG"));
    EXPECT_FALSE(fs::exists(f.path / "TORVEX.ZBK"));
    for (const char* work : {"TORVEX.ZTD", "TORVEX.JNL"}) EXPECT_FALSE(fs::exists(base_ / work)) << work;
  }

  // The calls that archive the folder's `files` (named as on disk), from
  // calls[at]; returns where the next folder's begin. With an old archive
  // (`had`), its stored TORVEX.BAG is read without unzip, and zip appends
  // to the archive in place (-g) while TORVEX.ZBK keeps the end that the
  // append overwrites. One zip call reads the list `list`: the files, then
  // TORVEX.BAG, each path ended by a bare line feed; it keeps its temporary
  // files in TORVEX.ZTD and stores TORVEX.BAG as it is (-n .BAG). unzip
  // then tests the new members (every member of a new archive). Until then the journal is there and no
  // file has left the folder.
  std::size_t ExpectZipCalls(const std::vector<Call>& calls, std::size_t at, const Folder& f, bool had,
                             const std::vector<std::string>& files, const fs::path& list) const {
    SCOPED_TRACE(f.dir + (had ? " with an old archive" : " without an archive"));
    std::string dir = f.dir;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    const std::string zip = Rel(f, "TORVEX.ZIP"), backup = Rel(f, "TORVEX.ZBK"), bag = Rel(f, "TORVEX.BAG");
    std::vector<std::vector<std::string>> expected;
    if (had) {
      expected.push_back({"zip", zip, "-g", "-b", "TORVEX.ZTD", "-j", "-nw", "-n", ".BAG", "-@"});
      std::vector<std::string> test{"unzip", "-tqq", zip};
      test.insert(test.end(), files.begin(), files.end());
      test.push_back("TORVEX.BAG");
      expected.push_back(test);
    } else {
      expected.push_back({"zip", zip, "-b", "TORVEX.ZTD", "-j", "-nw", "-n", ".BAG", "-@"});
      expected.push_back({"unzip", "-tqq", zip});
    }
    if (calls.size() < at + expected.size()) {
      ADD_FAILURE() << "too few calls\n" << ShowCalls(calls);
      return calls.size();
    }
    const std::string cwd = fs::canonical(base_).string();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Call& c = calls[at + i];
      std::vector<std::string> got{c.program};
      got.insert(got.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(got, expected[i]) << ShowCalls(calls);
      EXPECT_EQ(c.cwd, cwd);
      EXPECT_TRUE(c.tree.count("TORVEX.JNL")) << expected[i][1];
      for (const std::string& m : files) EXPECT_TRUE(c.tree.count(Rel(f, m))) << m << " gone before " << expected[i][1];
    }
    const Call& z = calls[at];
    std::string names;
    for (const std::string& m : files) names += Rel(f, m) + "\n";
    EXPECT_EQ(z.list.value_or("<none>"), names + bag + "\n");
    EXPECT_EQ(z.stdinPath, list.string());
    EXPECT_TRUE(z.tree.count("TORVEX.ZTD"));
    EXPECT_TRUE(z.tree.count(bag));
    EXPECT_EQ(z.tree.count(zip), had ? 1u : 0u);
    EXPECT_EQ(z.tree.count(backup), had ? 1u : 0u);
    return at + expected.size();
  }

  void ExpectNothingArchived(const BadZip& c);

  fs::path bin_, log_;
};

// ---- archiving ---------------------------------------------------

// The first archiving of a folder makes TORVEX.ZIP with the selected
// message files (no directories) and TORVEX.BAG with their lines in index
// order; the other lines stay in FOLDER.BAG, in order. A folder without
// actions is not touched, and no list is left behind.
TEST_F(ArchiveTest, FirstArchivingCreatesTheArchive) {
  for (const std::string mode : {"Run", "Force"}) {
    SCOPED_TRACE(mode);
    auto [b, home, inbox] = NewHomeStore();
    auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    Mix mix = AddMix(b, inbox, 3, 3);
    Mix other = AddMix(b, old, 1, 1);
    b.Flush();
    const std::vector<std::string> lines = BagLines(Bag(inbox));
    const Snapshot snap = Snap(base_);
    RunResult r = Torvex(std::string("LOGMODE = DEBUG\n") + kArchiveOld, mode);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    for (const std::string& m : mix.old) EXPECT_TRUE(HasLine(r, Queueing(inbox, m))) << m;
    EXPECT_EQ(CountStarting(r, "Queueing: "), 3) << r.out;
    EXPECT_TRUE(HasLine(r, "3 files to be zipped.")) << r.out;
    ExpectArchived(inbox, mix.old, snap, Join(Pick(lines, mix.old)));
    EXPECT_EQ(Bag(inbox), Join(Pick(lines, mix.old, false)));
    for (const std::string& m : mix.recent) EXPECT_EQ(ReadFile(inbox.path / m), snap.at(Rel(inbox, m))) << m;
    const Snapshot now = Snap(base_);
    for (const auto& [path, bytes] : snap)
      if (path.rfind("HOME.ACT/OLDMAIL.FLD", 0) == 0) {
        EXPECT_EQ(now.at(path), bytes) << path;
      }
    EXPECT_FALSE(fs::exists(old.path / "TORVEX.ZIP"));
    EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
    std::vector<std::string> all = Rels(inbox, mix.old);
    for (const std::string& m : mix.recent) all.push_back(Rel(inbox, m));
    for (const std::string& m : other.old) all.push_back(Rel(old, m));
    EXPECT_EQ(CheckStore(base_, all), std::vector<std::string>{});
  }
}

// A second run adds to the archive: the new lines go after the old ones in
// TORVEX.BAG, zip appends to the archive in place, and the earlier members
// keep their bytes.
TEST_F(ArchiveTest, SecondRunAppendsToTorvexBag) {
  auto [b, home, inbox] = NewHomeStore();
  Mix first = AddMix(b, inbox, 2, 2);
  b.Flush();
  const std::vector<std::string> firstLines = BagLines(Bag(inbox));
  const Snapshot firstSnap = Snap(base_);
  RunResult r = Torvex(kArchiveOld, "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  const std::string oldBag = Join(Pick(firstLines, first.old));
  ExpectArchived(inbox, first.old, firstSnap, oldBag);
  // The old members are everything before TORVEX.BAG's local header.
  const std::string firstZip = ReadFile(inbox.path / "TORVEX.ZIP");
  std::size_t oldEnd = std::string::npos;
  for (std::size_t p = firstZip.find("PK\x03\x04"); p != std::string::npos; p = firstZip.find("PK\x03\x04", p + 1))
    if (firstZip.compare(p + 30, 10, "TORVEX.BAG") == 0) oldEnd = p;
  ASSERT_NE(oldEnd, std::string::npos);

  Mix second = AddMix(b, inbox, 3, 1);
  b.Flush();
  const std::vector<std::string> lines = BagLines(Bag(inbox));
  const Snapshot snap = Snap(base_);
  Script("zip", kRecorder);
  Script("unzip", kRecorder);
  r = Torvex(kArchiveOld, "Run", WithBin());
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  std::vector<Call> calls = Calls(log_);
  EXPECT_EQ(ExpectZipCalls(calls, 0, inbox, true, second.old, fs::canonical(tmp_) / "TORVEZIP.LST"), calls.size())
      << ShowCalls(calls);
  std::map<std::string, std::string> before;
  for (const std::string& m : first.old) before[m] = firstSnap.at(Rel(inbox, m));
  ExpectArchived(inbox, second.old, snap, oldBag + Join(Pick(lines, second.old)), before);
  EXPECT_EQ(Bag(inbox), Join(Pick(lines, second.old, false)));
  // Appended in place: the old members' bytes were never rewritten.
  EXPECT_EQ(ReadFile(inbox.path / "TORVEX.ZIP").substr(0, oldEnd), firstZip.substr(0, oldEnd));
  std::vector<std::string> all;
  for (const Mix* m : {&first, &second})
    for (const auto* v : {&m->old, &m->recent})
      for (const std::string& f : *v) all.push_back(Rel(inbox, f));
  EXPECT_EQ(CheckStore(base_, all), std::vector<std::string>{});
}

// An archive without a TORVEX.BAG member (unzip answers 11): a new
// TORVEX.BAG is started and added; the archive's other member stays.
TEST_F(ArchiveTest, ArchiveWithoutTorvexBagGetsANewOne) {
  auto [b, home, inbox] = NewHomeStore();
  Mix mix = AddMix(b, inbox, 2, 1);
  b.Flush();
  const std::string notes = "kept by hand\r\n";
  WriteFile(dir_.path() + "/NOTES.TXT", notes);
  RunResult z = ::Run(kZip, {"-q", "-j", (inbox.path / "TORVEX.ZIP").string(), dir_.path() + "/NOTES.TXT"});
  ASSERT_EQ(z.exit_code, 0) << Context(z);
  fs::create_directories(dir_.path() + "/probe");
  RunResult u = ::Run(kUnzip, {(inbox.path / "TORVEX.ZIP").string(), "TORVEX.BAG", "-d", dir_.path() + "/probe"});
  ASSERT_EQ(u.exit_code, 11) << "unzip of a missing member should answer 11\n" << Context(u);

  const std::vector<std::string> lines = BagLines(Bag(inbox));
  const Snapshot snap = Snap(base_);
  RunResult r = Torvex(kArchiveOld, "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  ExpectArchived(inbox, mix.old, snap, Join(Pick(lines, mix.old)), {{"NOTES.TXT", notes}});
  EXPECT_EQ(Bag(inbox), Join(Pick(lines, mix.old, false)));
  std::vector<std::string> all = Rels(inbox, mix.old);
  all.push_back(Rel(inbox, mix.recent[0]));
  EXPECT_EQ(CheckStore(base_, all), std::vector<std::string>{});
}

// Archives written before nights appended in place: a deflated TORVEX.BAG
// (unzip takes it out, the archive, the member and the folder each one
// argument), or one that is not the last member (the archive is copied
// once without it). Either night keeps every old member and ends with
// TORVEX.BAG stored as the last member, so that the next night appends.
TEST_F(ArchiveTest, OlderArchivesAreTakenOn) {
  struct Case {
    const char* name;
    bool bagFirst;
  };
  for (const Case c : {Case{"deflated TORVEX.BAG last", false}, Case{"TORVEX.BAG first", true}}) {
    SCOPED_TRACE(c.name);
    auto [b, home, inbox] = NewHomeStore();
    Mix mix = AddMix(b, inbox, 2, 1);
    b.Flush();
    const std::string notes = "kept by hand\r\n";
    // A line for NOTES.TXT, long enough for zip to deflate it.
    const std::string oldBag =
        StoreBuilder::BagLine(Mail("notes@example.com", std::string(300, 'n'), kOld), "NOTES.TXT", notes.size());
    WriteFile(dir_.path() + "/NOTES.TXT", notes);
    WriteFile(dir_.path() + "/TORVEX.BAG", oldBag);
    std::vector<std::string> args = {"-q", "-j", (inbox.path / "TORVEX.ZIP").string()};
    for (const char* f : {"NOTES.TXT", "TORVEX.BAG"}) args.push_back(dir_.path() + "/" + f);
    if (c.bagFirst) std::swap(args[3], args[4]);
    RunResult z = ::Run(kZip, args);
    ASSERT_EQ(z.exit_code, 0) << Context(z);
    const std::vector<std::string> lines = BagLines(Bag(inbox));
    const Snapshot snap = Snap(base_);
    Script("zip", kRecorder);
    Script("unzip", kRecorder);
    RunResult r = Torvex(kArchiveOld, "Run", WithBin());
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    const std::vector<Call> calls = Calls(log_);
    ASSERT_FALSE(calls.empty());
    if (c.bagFirst) {
      EXPECT_EQ(calls[1].program, "zip") << ShowCalls(calls);
      EXPECT_EQ(calls[1].args, (std::vector<std::string>{Rel(inbox, "TORVEX.ZBK"), "-b", "TORVEX.ZTD", "-nw", "-d",
                                                          "TORVEX.BAG", "--out", Rel(inbox, "TORVEX.ZIP")}))
          << ShowCalls(calls);
    } else {
      EXPECT_EQ(calls[0].program, "unzip");
      std::string dir = inbox.dir;
      std::replace(dir.begin(), dir.end(), '\\', '/');
      EXPECT_EQ(calls[0].args, (std::vector<std::string>{Rel(inbox, "TORVEX.ZIP"), "TORVEX.BAG", "-d", dir}))
          << ShowCalls(calls);
    }
    ExpectArchived(inbox, mix.old, snap, oldBag + Join(Pick(lines, mix.old)), {{"NOTES.TXT", notes}});
    const std::string zip = (inbox.path / "TORVEX.ZIP").string();
    const std::vector<std::string> order = Lines(::Run(kUnzip, {"-Z1", zip}).out);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "TORVEX.BAG");
    EXPECT_NE(::Run(kUnzip, {"-Zv", zip, "TORVEX.BAG"}).out.find("none (stored)"), std::string::npos);
    std::vector<std::string> all = Rels(inbox, mix.old);
    all.push_back(Rel(inbox, mix.recent[0]));
    EXPECT_EQ(CheckStore(base_, all), std::vector<std::string>{});
    fs::remove_all(log_);
    fs::create_directories(log_);
  }
}

// When the archive step cannot start (a TORVEX.BAG or TORVEX.ZBK left in
// the folder by something other than a journalled run, or an archive unzip
// cannot read), nothing is archived: the message files stay, their lines
// come back to FOLDER.BAG once each after the kept lines, and the archive
// and the leftover file are as they were. A leftover is named to the user
// on the line after "No archive actions will be taken.".
TEST_F(ArchiveTest, RefusedArchiveStepReturnsLinesToTheIndex) {
  struct Case {
    const char* name;
    const char* leftover;  // none: a corrupt TORVEX.ZIP
  };
  for (const Case c : {Case{"leftover TORVEX.BAG", "TORVEX.BAG"}, Case{"leftover TORVEX.ZBK", "TORVEX.ZBK"},
                       Case{"corrupt TORVEX.ZIP", nullptr}}) {
    SCOPED_TRACE(c.name);
    auto [b, home, inbox] = NewHomeStore();
    std::vector<std::string> all;
    std::string expected;  // the log line that tells why
    if (c.leftover != nullptr) {
      Mix first = AddMix(b, inbox, 1, 0);
      b.Flush();
      all = Rels(inbox, first.old);
      RunResult r = Torvex(kArchiveOld, "Run");
      ASSERT_EQ(r.exit_code, 0) << Context(r);
      WriteFile(inbox.path / c.leftover, "left by a run that stopped\r\n");
      expected = std::string("Detected ") + c.leftover + " in directory " + inbox.dir;
    } else {
      WriteFile(inbox.path / "TORVEX.ZIP", "PK\x03\x04 this is no zip archive\r\n");
      fs::create_directories(dir_.path() + "/probe");
      RunResult u = ::Run(kUnzip, {(inbox.path / "TORVEX.ZIP").string(), "TORVEX.BAG", "-d", dir_.path() + "/probe"});
      ASSERT_NE(u.exit_code, 0);
      ASSERT_NE(u.exit_code, 11);
      expected = "Unzip Failure, code: " + std::to_string(u.exit_code) + " zparm: " + inbox.dir +
                 "\\TORVEX.ZIP TORVEX.BAG -d " + inbox.dir;
    }
    Mix mix = AddMix(b, inbox, 3, 2);
    b.Flush();
    const std::vector<std::string> lines = BagLines(Bag(inbox));
    const Snapshot snap = Snap(base_);
    RunResult r = Torvex(kArchiveOld, "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_TRUE(HasLine(r, expected)) << r.out;
    if (c.leftover != nullptr) {
      const std::vector<std::string> log = Lines(r.out);
      const long at = LineAt(r, "No archive actions will be taken.");
      ASSERT_GE(at, 0) << r.out;
      ASSERT_LT(static_cast<std::size_t>(at) + 1, log.size()) << r.out;
      const std::string next = log[static_cast<std::size_t>(at) + 1];
      const std::string path = Path(inbox, c.leftover);
      EXPECT_TRUE(next.size() > path.size() && next.substr(next.size() - path.size()) == path) << r.out;
    }
    EXPECT_EQ(CountStarting(r, "Queueing: "), 3) << r.out;
    EXPECT_EQ(Bag(inbox),
              Join(Pick(lines, mix.old, false)) + Join(Pick(lines, mix.old)));
    Snapshot now = Snap(base_);
    now.erase(Rel(inbox, "FOLDER.BAG"));
    Snapshot then = snap;
    then.erase(Rel(inbox, "FOLDER.BAG"));
    EXPECT_TRUE(now == then) << Diff(then, now);
    EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
    for (const auto* v : {&mix.old, &mix.recent})
      for (const std::string& f : *v) all.push_back(Rel(inbox, f));
    std::vector<std::string> problems;
    if (c.leftover == nullptr) problems.push_back("HOME.ACT/INBOX.FLD: TORVEX.ZIP is unreadable");
    EXPECT_EQ(CheckStore(base_, all), problems);
  }
}

// A folder that receives moved messages and archives its own: only its own
// go into the archive; the moved-in lines are appended to FOLDER.BAG at the
// end of the run, after the kept lines. (A sub-folder is processed before
// its parent, so the moved lines are queued when the parent archives.)
TEST_F(ArchiveTest, MovedInLinesAreNotArchived) {
  auto [b, home, inbox] = NewHomeStore();
  auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
  Mix own = AddMix(b, inbox, 2, 2);
  Mix sub = AddMix(b, y2001, 2, 1);
  b.Flush();
  const std::vector<std::string> lines = BagLines(Bag(inbox));
  const std::vector<std::string> subLines = BagLines(Bag(y2001));
  const Snapshot snap = Snap(base_);
  RunResult r = Torvex(
      "OLD = AGE > 730D\n"
      "ACCOUNT = \"Home\"\n"
      "FOLDER = \"Inbox\" \"2001\"\n"
      "MOVE = OLD = \"Inbox\"\n"
      "FOLDER = \"Inbox\"\n"
      "ARCHIVE = OLD\n",
      "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(CountStarting(r, "Queueing: "), 2) << r.out;
  ExpectArchived(inbox, own.old, snap, Join(Pick(lines, own.old)));
  EXPECT_EQ(Bag(inbox), Join(Pick(lines, own.old, false)) + Join(Pick(subLines, sub.old)));
  for (const std::string& m : sub.old) EXPECT_EQ(ReadFile(inbox.path / m), snap.at(Rel(y2001, m))) << m;
  EXPECT_EQ(Bag(y2001), Join(Pick(subLines, sub.old, false)));
  EXPECT_FALSE(fs::exists(y2001.path / "TORVEX.ZIP"));
  std::vector<std::string> all = Rels(inbox, own.old);
  for (const std::string& m : own.recent) all.push_back(Rel(inbox, m));
  for (const std::string& m : sub.old) all.push_back(Rel(inbox, m));
  for (const std::string& m : sub.recent) all.push_back(Rel(y2001, m));
  EXPECT_EQ(CheckStore(base_, all), std::vector<std::string>{});
}

// ---- the zip list ------------------------------------------------

// The list is TMP's TORVEZIP.LST, or the base directory's when TMP is not
// set; a stale one is emptied and reused; zip reads it as its standard
// input, with exactly the names of the folder at hand, each on-disk path
// with '/' ended by a bare line feed (a folder of 3 after one of 5 gives 3
// lines and TORVEX.BAG's). unzip's listing goes beside it. Nothing is left
// behind, in TMP or in the base directory.
TEST_F(ArchiveTest, ZipListIsInTmpOrTheBaseDirectory) {
  Script("zip", kRecorder);
  Script("unzip", kRecorder);
  for (const bool tmpSet : {true, false}) {
    SCOPED_TRACE(tmpSet ? "TMP set" : "TMP unset");
    fs::remove_all(log_);
    fs::create_directories(log_);
    auto [b, home, inbox] = NewHomeStore();
    auto& y2001 = b.AddFolder(inbox, "2001.FLD", "2001");
    Mix sub = AddMix(b, y2001, 5, 1);
    Mix own = AddMix(b, inbox, 3, 2);
    b.Flush();
    const std::vector<std::string> baseEntries = Entries(base_);
    const fs::path where = tmpSet ? tmp_ : base_;
    std::string stale;
    for (int i = 0; i < 40; ++i) stale += "STALE/NAME/OF/AN/EARLIER/RUN" + std::to_string(i) + ".MSG\r\n";
    WriteFile(where / "TORVEZIP.LST", stale);
    const Snapshot snap = Snap(base_);
    std::vector<std::string> env = WithBin();
    if (!tmpSet) env.push_back("TMP");
    RunResult r = Torvex(
        "OLD = AGE > 730D\n"
        "ACCOUNT = \"Home\"\n"
        "FOLDER = \"Inbox\" \"2001\"\n"
        "ARCHIVE = OLD\n"
        "FOLDER = \"Inbox\"\n"
        "ARCHIVE = OLD\n",
        "Run", env);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    std::vector<Call> calls = Calls(log_);
    const fs::path list = fs::canonical(where) / "TORVEZIP.LST";
    struct Step {
      const Folder* f;
      const Mix* mix;
    };
    std::size_t at = 0;
    for (const Step& step : {Step{&y2001, &sub}, Step{&inbox, &own}}) {
      const Folder& f = *step.f;
      at = ExpectZipCalls(calls, at, f, false, step.mix->old, list);
      ExpectArchived(f, step.mix->old, snap, Join(Pick(BagLines(snap.at(Rel(f, "FOLDER.BAG"))), step.mix->old)));
    }
    EXPECT_EQ(at, calls.size()) << ShowCalls(calls);
    EXPECT_EQ(Entries(base_), baseEntries);
    EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
  }
}

// Things a TORVEZIP.LST can be that the run must not open, made at `list`;
// `victim` is a path of the test directory the link cases point to.
struct ForeignList {
  const char* name;
  void (*make)(const fs::path& list, const fs::path& victim);
  bool root;  // needs root to set up
};

const ForeignList kForeignLists[] = {
    {"symbolic link to a file",
     [](const fs::path& l, const fs::path& v) {
       WriteFile(v, "precious\n");
       fs::create_symlink(v, l);
     },
     false},
    {"symbolic link to a directory",
     [](const fs::path& l, const fs::path& v) {
       fs::create_directory(v);
       WriteFile(v / "precious.txt", "precious\n");
       fs::create_symlink(v, l);
     },
     false},
    {"dangling symbolic link", [](const fs::path& l, const fs::path& v) { fs::create_symlink(v, l); }, false},
    {"file of another user",
     [](const fs::path& l, const fs::path&) {
       WriteFile(l, "theirs\n");
       ASSERT_EQ(::chown(l.c_str(), 65534, 65534), 0);
     },
     true},
    {"directory",
     [](const fs::path& l, const fs::path&) {
       fs::create_directory(l);
       WriteFile(l / "precious.txt", "precious\n");
     },
     false},
    {"named pipe", [](const fs::path& l, const fs::path&) { ASSERT_EQ(::mkfifo(l.c_str(), 0600), 0); }, false},
};

// A TORVEZIP.LST that is no regular file of this user is not opened: the
// run ends with "Unable to open zip list file" before anything of the store
// changes, and the file (or what a link points to) is left as it was; the
// stop left nothing to repair, so no journal stays. Once the file is gone,
// the next run archives, with no repair.
TEST_F(ArchiveTest, ZipListThatIsNoOwnRegularFileIsRefused) {
  const fs::path list = tmp_ / "TORVEZIP.LST";
  const fs::path victim = fs::path(dir_.path()) / "victim";
  for (const ForeignList& c : kForeignLists) {
    SCOPED_TRACE(c.name);
    if (c.root && ::geteuid() != 0) {
      std::cout << "skipped (needs root): " << c.name << "\n";
      continue;
    }
    auto [b, home, inbox] = NewHomeStore();
    Mix mix = AddMix(b, inbox, 2, 1);
    b.Flush();
    const std::vector<std::string> lines = BagLines(Bag(inbox));
    const Snapshot snap = Snap(base_);
    fs::remove_all(list);
    fs::remove_all(victim);
    c.make(list, victim);
    Snapshot outside = Snap(dir_.path());
    RunResult r = Torvex(kArchiveOld, "Run");
    outside.erase("run.cfg");
    Snapshot after = Snap(dir_.path());
    after.erase("run.cfg");
    EXPECT_TRUE(EndedWith(r, "Unable to open zip list file")) << Context(r);
    EXPECT_EQ(CountStarting(r, "Unable to open " + tmp_.string() + "\\TORVEZIP.LST retcode: "), 1) << r.out;
    EXPECT_EQ(CountStarting(r, "Queueing: "), 0) << r.out;
    EXPECT_TRUE(after == outside) << Diff(outside, after);
    struct stat st;
    if (::lstat(list.c_str(), &st) != 0) {
      ADD_FAILURE() << "TORVEZIP.LST is gone";
      continue;
    }
    if (c.root) {
      EXPECT_EQ(st.st_uid, 65534u);
    }

    fs::remove_all(list);
    r = Torvex(kArchiveOld, "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_EQ(CountStarting(r, "Repair"), 0) << r.out;
    ExpectArchived(inbox, mix.old, snap, Join(Pick(lines, mix.old)));
    EXPECT_EQ(Bag(inbox), Join(Pick(lines, mix.old, false)));
    EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
  }
}

// The clean-up after such a stop removes the run's own working files only:
// what stands at the list's name, never opened by the run, stays as it
// was, and so does anything it points to; the next run stops the same way,
// and neither leaves a journal.
TEST_F(ArchiveTest, StoppedRunLeavesAForeignZipListAsItWas) {
  const fs::path list = tmp_ / "TORVEZIP.LST";
  const fs::path victim = fs::path(dir_.path()) / "victim";
  for (const ForeignList& c : kForeignLists) {
    SCOPED_TRACE(c.name);
    if (c.root && ::geteuid() != 0) {
      std::cout << "skipped (needs root): " << c.name << "\n";
      continue;
    }
    auto [b, home, inbox] = NewHomeStore();
    AddMix(b, inbox, 2, 1);
    b.Flush();
    fs::remove_all(list);
    fs::remove_all(victim);
    c.make(list, victim);
    RunResult r = Torvex(kArchiveOld, "Run");
    ASSERT_TRUE(EndedWith(r, "Unable to open zip list file")) << Context(r);
    Snapshot before = Snap(dir_.path());
    EXPECT_FALSE(before.count("store/TORVEX.JNL"));
    r = Torvex(kArchiveOld, "Run");
    EXPECT_EQ(CountStarting(r, "Repair"), 0) << r.out;
    EXPECT_TRUE(EndedWith(r, "Unable to open zip list file")) << Context(r);
    Snapshot after = Snap(dir_.path());
    for (Snapshot* s : {&before, &after}) s->erase("run.cfg");
    EXPECT_TRUE(after == before) << Diff(before, after);
  }
}

// Blanks in the folder's directory and in a message file name: each path is
// one argument and one list line; a second run extracts TORVEX.BAG from
// the old archive there and adds to it. A name the index spells in other letter case
// reaches zip as it is on disk; its line goes to TORVEX.BAG as it was.
TEST_F(ArchiveTest, BlanksInPathsAndNamesAsOnDisk) {
  base_ = fs::path(dir_.path()) / "Mail Store";
  StoreBuilder& b = NewStore();
  auto& home = b.AddAccount("HOME.ACT", "Home");
  auto& oldMail = b.AddFolder(home, "OLD MAIL.FLD", "Old Mail");
  Message note = Mail("note@example.com", "with a blank", kOld);
  note.fileName = "MY NOTE.MSG";
  Message lower = Mail("lower@example.com", "named in lower case", kOld);
  lower.fileName = "LOWER.MSG";
  std::vector<std::string> first = {b.AddMessage(oldMail, note), b.AddMessage(oldMail, lower)};
  Mix mix = AddMix(b, oldMail, 1, 1);
  first.push_back(mix.old[0]);
  b.Flush();
  std::string index = Bag(oldMail);
  index.replace(index.find("LOWER.MSG"), 9, "lower.msg");
  WriteFile(oldMail.path / "FOLDER.BAG", index);
  std::vector<std::string> lines = BagLines(index);
  Snapshot snap = Snap(base_);
  Script("zip", kRecorder);
  Script("unzip", kRecorder);
  const std::string config =
      "OLD = AGE > 730D\n"
      "ACCOUNT = \"Home\"\n"
      "FOLDER = \"Old Mail\"\n"
      "ARCHIVE = OLD\n";
  RunResult r = Torvex(config, "Run", WithBin());
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  const fs::path list = fs::canonical(tmp_) / "TORVEZIP.LST";
  std::vector<Call> calls = Calls(log_);
  EXPECT_EQ(ExpectZipCalls(calls, 0, oldMail, false, first, list), calls.size()) << ShowCalls(calls);
  EXPECT_EQ(calls[0].list.value_or("<none>"), "HOME.ACT/OLD MAIL.FLD/MY NOTE.MSG\nHOME.ACT/OLD MAIL.FLD/LOWER.MSG\n"
                                              "HOME.ACT/OLD MAIL.FLD/" + mix.old[0] + "\n"
                                              "HOME.ACT/OLD MAIL.FLD/TORVEX.BAG\n");
  const std::string firstBag = Join(Pick(lines, {first[0], "lower.msg", first[2]}));
  ExpectArchived(oldMail, first, snap, firstBag);
  ASSERT_FALSE(HasFailure()) << "the second run adds to the first one's archive\n" << r.out;

  Mix more = AddMix(b, oldMail, 1, 0);
  b.Flush();
  lines = BagLines(Bag(oldMail));
  Snapshot snap2 = Snap(base_);
  fs::remove_all(log_);
  fs::create_directories(log_);
  r = Torvex(config, "Run", WithBin());
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  calls = Calls(log_);
  EXPECT_EQ(ExpectZipCalls(calls, 0, oldMail, true, more.old, list), calls.size()) << ShowCalls(calls);

  std::map<std::string, std::string> before;
  for (const std::string& m : first) before[m] = snap.at(Rel(oldMail, m));
  ExpectArchived(oldMail, more.old, snap2, firstBag + Join(Pick(lines, more.old)), before);
  EXPECT_EQ(Bag(oldMail), Join(Pick(lines, more.old, false)));
  std::vector<std::string> all = Rels(oldMail, first);
  all.push_back(Rel(oldMail, more.old[0]));
  all.push_back(Rel(oldMail, mix.recent[0]));
  EXPECT_EQ(CheckStore(base_, all), std::vector<std::string>{});
}

// Index lines whose message file is no plain name of the folder never reach
// the zip list: the line stays in FOLDER.BAG, the file it points at is not
// touched, and the folder's good lines are archived as usual.
TEST_F(ArchiveTest, BadMessageFileNamesNeverReachTheList) {
  auto [b, home, inbox] = NewHomeStore();
  Mix mix = AddMix(b, inbox, 2, 0);
  const Message outside = Mail("evil@example.com", "outside", kOld);
  const std::string text = StoreBuilder::MessageText(outside, "OUTSIDE.MSG");
  WriteFile(home.path / "OUTSIDE.MSG", text);
  const std::vector<std::string> bad = {"../OUTSIDE.MSG", "..\\OUTSIDE.MSG", "..", "C:OUTSIDE.MSG"};
  for (const std::string& name : bad) b.AddBagBytes(inbox, StoreBuilder::BagLine(outside, name, text.size()));
  b.Flush();
  const std::vector<std::string> lines = BagLines(Bag(inbox));
  const Snapshot snap = Snap(base_);
  Script("zip", kRecorder);
  Script("unzip", kRecorder);
  RunResult r = Torvex(kArchiveOld, "Run", WithBin());
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(CountStarting(r, "Queueing: "), 2) << r.out;
  EXPECT_EQ(CountStarting(r, "Invalid message file name, line kept in " + inbox.dir + ": "), 4) << r.out;
  std::vector<Call> calls = Calls(log_);
  EXPECT_EQ(ExpectZipCalls(calls, 0, inbox, false, mix.old, fs::canonical(tmp_) / "TORVEZIP.LST"), calls.size())
      << ShowCalls(calls);
  ExpectArchived(inbox, mix.old, snap, Join(Pick(lines, mix.old)));
  EXPECT_EQ(Bag(inbox), Join(Pick(lines, bad)));
  EXPECT_EQ(ReadFile(home.path / "OUTSIDE.MSG"), text);
  std::vector<std::string> problems;
  for (const std::string& name : bad) problems.push_back("HOME.ACT/INBOX.FLD: line names missing file " + name);
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(CheckStore(base_, Rels(inbox, mix.old)), problems);
}

// ---- modes and start-up ------------------------------------------

// Checkout logs what it would queue and runs neither program; the list is
// still made (an unusable TMP stops the run) and removed; nothing else
// changes.
TEST_F(ArchiveTest, CheckoutOnlyLogs) {
  auto [b, home, inbox] = NewHomeStore();
  AddMix(b, inbox, 1, 0);
  b.Flush();
  RunResult r = Torvex(kArchiveOld, "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  Mix mix = AddMix(b, inbox, 3, 2);
  b.Flush();
  const Snapshot snap = Snap(base_);
  Script("zip", kRecorder);
  Script("unzip", kRecorder);
  r = Torvex(std::string("LOGMODE = DEBUG\n") + kArchiveOld, "Checkout", WithBin());
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  for (const std::string& m : mix.old) EXPECT_TRUE(HasLine(r, Queueing(inbox, m))) << m;
  EXPECT_EQ(CountStarting(r, "Queueing: "), 3) << r.out;
  EXPECT_EQ(r.out.find(" files to be zipped."), std::string::npos) << r.out;
  EXPECT_EQ(Calls(log_).size(), 0u) << ShowCalls(Calls(log_));
  EXPECT_TRUE(Snap(base_) == snap) << Diff(snap, Snap(base_));
  EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});

  // Checkout archives nothing, so it needs no zip list: TMP may lead nowhere.
  r = Torvex(kArchiveOld, "Checkout", {"TMP=" + dir_.path() + "/no such dir"});
  EXPECT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(Snap(base_) == snap) << Diff(snap, Snap(base_));
}

// Without zip or unzip on the PATH the program stops at start-up, before
// the configuration is read, in any mode.
TEST_F(ArchiveTest, MissingZipOrUnzipStopsAtStartUp) {
  auto [b, home, inbox] = NewHomeStore();
  AddMix(b, inbox, 1, 1);
  b.Flush();
  const Snapshot snap = Snap(base_);
  struct Case {
    std::vector<std::string> present;
    const char* missing;
  };
  const Case cases[] = {{{"zip"}, "unzip.exe"}, {{"unzip"}, "zip.exe"}, {{}, "zip.exe"}};
  for (const Case& c : cases) {
    for (const std::string mode : {"Checkout", "Run"}) {
      SCOPED_TRACE(std::string("missing ") + c.missing + ", " + mode);
      fs::remove_all(bin_);
      fs::create_directories(bin_);
      for (const std::string& p : c.present) Link(p);
      // A statement that would fail if it were read.
      RunResult r = Torvex(std::string("NO SUCH STATEMENT\n") + kArchiveOld, mode, {"PATH=" + bin_.string()});
      EXPECT_TRUE(EndedWith(r, "Info-ZIP and UNZIP required for operation.")) << Context(r);
      EXPECT_TRUE(r.out.starts_with("TORVEX: $Revision: ")) << "the header comes first\n" << r.out;
      EXPECT_TRUE(HasLine(r, std::string("Unable to locate path to: ") + c.missing + " ")) << r.out;
      EXPECT_EQ(CountStarting(r, "Unable to locate path to: "), 1) << r.out;
      // No statement was read: the statement number is 0.
      EXPECT_TRUE(r.err.rfind("0\n", 0) == 0) << r.err;
      EXPECT_TRUE(Snap(base_) == snap) << Diff(snap, Snap(base_));
      EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
    }
  }
}

// ---- zip failing -------------------------------------------------

// A zip stand-in that takes the first `take` names of the list (of the 4
// messages and TORVEX.BAG), damages the new archive or not, and ends with
// `code`; `had`: an archive from an earlier run.
struct BadZip {
  const char* name;
  int take;
  int code;
  bool damage;
  bool had;
};

// A run with the stand-in: the failure is logged (zip's exit code, or the
// archive test when zip ended well), the archive is put back byte for byte
// as it was (none when there was none), no message leaves the folder and
// every line returns to FOLDER.BAG after the kept lines. Nothing of the
// attempt is left, and the next run with the real zip archives them.
void ArchiveTest::ExpectNothingArchived(const BadZip& c) {
  SCOPED_TRACE(c.name);
  auto [b, home, inbox] = NewHomeStore();
  const fs::path zip = inbox.path / "TORVEX.ZIP";
  Mix first;
  std::string oldBag;
  std::map<std::string, std::string> before;
  if (c.had) {
    first = AddMix(b, inbox, 2, 0);
    b.Flush();
    const std::vector<std::string> firstLines = BagLines(Bag(inbox));
    const Snapshot firstSnap = Snap(base_);
    RunResult r = Torvex(kArchiveOld, "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    oldBag = Join(Pick(firstLines, first.old));
    for (const std::string& m : first.old) before[m] = firstSnap.at(Rel(inbox, m));
  }

  Mix mix = AddMix(b, inbox, 4, 2);
  b.Flush();
  const std::vector<std::string> lines = BagLines(Bag(inbox));
  const Snapshot snap = Snap(base_);
  std::vector<std::string> env = WithBin();
  env.push_back("TVXTAKE=" + std::to_string(c.take));
  env.push_back("TVXCODE=" + std::to_string(c.code));
  if (c.damage) env.push_back("TVXDAMAGE=" + zip.string());
  RunResult r = Torvex(kArchiveOld, "Run", env);
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  const std::string failed = "DosExecPgm Failure: " + (bin_ / "zip").string() + " retcode: ";
  const std::string untested =
      "Archive test failed: " + Path(inbox, "TORVEX.ZIP") + "; the archive is as it was and nothing was archived.";
  if (c.code != 0) {
    EXPECT_TRUE(HasLine(r, failed + std::to_string(c.code) + " for " + Path(inbox, "TORVEX.ZIP") +
                               "; nothing was archived."))
        << r.out;
    EXPECT_EQ(CountStarting(r, "Archive test failed"), 0) << r.out;
  } else {
    EXPECT_TRUE(HasLine(r, untested)) << r.out;
    EXPECT_EQ(CountStarting(r, failed), 0) << r.out;
  }
  EXPECT_EQ(CountStarting(r, "Zip Failure"), 0) << r.out;
  EXPECT_EQ(Bag(inbox), Join(Pick(lines, mix.old, false)) + Join(Pick(lines, mix.old)));
  // Messages, the archive and the base directory as they were: no
  // TORVEX.ZBK, TORVEX.BAG, new archive, TORVEX.ZTD or journal.
  Snapshot now = Snap(base_);
  Snapshot then = snap;
  now.erase(Rel(inbox, "FOLDER.BAG"));
  then.erase(Rel(inbox, "FOLDER.BAG"));
  EXPECT_TRUE(now == then) << Diff(then, now);
  EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
  std::vector<std::string> all = Rels(inbox, first.old);
  for (const auto* v : {&mix.old, &mix.recent})
    for (const std::string& f : *v) all.push_back(Rel(inbox, f));
  EXPECT_EQ(CheckStore(base_, all), std::vector<std::string>{});

  r = Torvex(kArchiveOld, "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  ExpectArchived(inbox, mix.old, snap, oldBag + Join(Pick(lines, mix.old)), before);
  EXPECT_EQ(Bag(inbox), Join(Pick(lines, mix.old, false)));
  EXPECT_EQ(CheckStore(base_, all), std::vector<std::string>{});
}

// zip fails after taking some of the listed names: none, a message, every
// message but not TORVEX.BAG, or all of them.
TEST_F(ArchiveTest, ZipFailingPartWayLosesNoMessage) {
  Script("zip", kFailingZip);
  Link("unzip");
  const BadZip cases[] = {
      {"zip fails at once", 0, 12, false, true},
      {"zip fails after a message", 1, 12, false, true},
      {"zip fails after a message, no archive before", 1, 12, false, false},
      {"zip fails before TORVEX.BAG", 4, 12, false, true},
      {"zip fails after every name", 5, 12, false, true},
  };
  for (const BadZip& c : cases) ExpectNothingArchived(c);
}

// zip ends well, but the new archive lacks names it was given or does not
// test whole: the test of the archive catches it.
TEST_F(ArchiveTest, ArchiveThatFailsItsTestLosesNoMessage) {
  Script("zip", kFailingZip);
  Link("unzip");
  const BadZip cases[] = {
      {"zip leaves messages out, no archive before", 2, 0, false, false},
      {"zip leaves TORVEX.BAG out, no archive before", 4, 0, false, false},
      {"zip leaves the new TORVEX.BAG out of an archive that has one", 4, 0, false, true},
      {"zip writes a damaged archive", 5, 0, true, true},
      {"zip writes a damaged archive, no archive before", 5, 0, true, false},
  };
  for (const BadZip& c : cases) ExpectNothingArchived(c);
}

}  // namespace
