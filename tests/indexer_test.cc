// Folder re-indexing end to end: the built torvex rebuilds FOLDER.BAG from
// the headers of the message files in folders written by the store
// builder, whose own index lines are what the indexer makes apart from the
// status digit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_kit.h"
#include "tools/storebuilder.h"

namespace fs = std::filesystem;
using storebuilder::DateTime;
using storebuilder::Folder;
using storebuilder::Message;
using storebuilder::StoreBuilder;

namespace {

// ---- log ---------------------------------------------------------

// The lines that follow the first line equal to `line`, `n` of them.
std::vector<std::string> LinesAfter(const RunResult& r, const std::string& line, std::size_t n) {
  std::vector<std::string> lines = Lines(r.out);
  auto it = std::find(lines.begin(), lines.end(), line);
  if (it == lines.end() || static_cast<std::size_t>(lines.end() - it) <= n) return {};
  return std::vector<std::string>(it + 1, it + 1 + static_cast<long>(n));
}

// ---- thread numbers ----------------------------------------------

// One message as registered: its identifier and the one it replies to.
struct Registered {
  std::string id;
  std::string parent;  // empty: no In-Reply-To
};

// The thread number of every identifier, for messages registered in this
// order: reply links and the listing of thread starts as registration makes
// them, then the numbering of the listings, replies to the third level,
// with counters that run through the whole folder.
std::map<std::string, unsigned> ThreadNumbers(const std::vector<Registered>& order) {
  struct Rec {
    int parent = -1, child = -1, sibling = -1;
    unsigned seq = 0;
  };
  std::vector<Rec> recs;
  std::map<std::string, int> byId;
  auto find = [&](const std::string& id) {
    auto [it, fresh] = byId.try_emplace(Upper(id), static_cast<int>(recs.size()));
    if (fresh) recs.emplace_back();
    return it->second;
  };
  std::vector<int> roots;
  for (const Registered& m : order) {
    int r = find(m.id);
    if (m.parent.empty()) {
      roots.push_back(r);
      continue;
    }
    int p = find(m.parent);
    if (recs[p].parent < 0) roots.push_back(p);
    recs[r].sibling = recs[p].child;
    recs[p].child = r;
    recs[r].parent = p;
  }
  unsigned c[3] = {0, 0, 0};
  bool deep = false;
  std::function<void(int, int)> walk = [&](int level, int n) {
    for (; n >= 0; n = recs[n].sibling) {
      ++c[level];
      recs[n].seq = c[0] * 10000 + c[1] * 100 + (level == 2 ? c[2] : 0);
      if (deep || recs[n].child < 0) continue;
      if (level + 1 < 3) {
        walk(level + 1, recs[n].child);
      } else {
        deep = true;
        walk(level, recs[n].child);
      }
    }
  };
  for (int r : roots) {
    ++c[0];
    recs[r].seq = c[0] * 10000;
    if (recs[r].child >= 0) walk(1, recs[r].child);
  }
  std::map<std::string, unsigned> numbers;
  for (const auto& [id, i] : byId) numbers[id] = recs[i].seq;
  return numbers;
}

std::string Prefix(unsigned seq) {
  char text[11];
  std::snprintf(text, sizeof text, "[%08u]", seq);
  return text;
}

using IndexerTest = StoreTest;

// ---- re-index ----------------------------------------------------

// A file's last change in Greenwich time, as an index line's date and time
// fields.
std::string FileTimeFields(const fs::path& p) {
  const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d\xDE%H:%M:%S", &tm);
  return text;
}

// Every indexed message gets the status of the folder's option, every other
// field from its headers. A file without a Date header is dated by its file
// and says so; a file without a header end is counted and named with its
// reason; the settings file and the old index are counted but never offered
// to the indexer. The marks of the old index stay (unread, read, replied,
// sent); the two files new to the index get the option's status; the log
// gives both counts.
TEST_F(IndexerTest, ReindexKeepsMarksAndGivesNewFilesTheOptionsStatus) {
  const struct {
    const char* statement;
    const char* mode;
    char status;
  } cases[] = {
      {"REINDEX = UNREAD", "Run", '0'}, {"REINDEX = READ", "Force", '1'}, {"REINDEX = REPLIED", "Run", '2'},
      {"REINDEX = SENT", "Run", '3'},   {"REINDEX =", "Run", '1'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto [b, home, inbox] = NewHomeStore();
    std::vector<Message> msgs;
    msgs.push_back(Mail("ann@example.com", "Minutes of the meeting"));
    msgs.back().fromName = "Ann Lee";
    msgs.back().status = '0';
    msgs.push_back(Mail("bob@example.org", "Photos", DaysAgo(3)));
    msgs.back().multipart = true;
    msgs.back().bodySize = 20000;
    msgs.back().status = '1';
    msgs.push_back(Mail("", "Delivered without a sender", {1999, 12, 31, 22, 30, 0, -180}));
    msgs.back().status = '3';
    msgs.push_back(Mail("carol@example.net", ""));
    msgs.back().envelopeTo = "helen.private@example.net";
    msgs.back().status = '2';
    std::vector<std::string> expected;
    for (const Message& m : msgs) {
      std::string name = b.AddMessage(inbox, m);
      expected.push_back(StoreBuilder::BagLine(m, name, fs::file_size(inbox.path / name)));
    }
    b.WriteFile(inbox, "NODATE.MSG", "From: x@example.com\r\nSubject: no date\r\n\r\nbody\r\n");
    b.WriteFile(inbox, "NOTES.TXT", "Subject: no empty line\nbody\n");
    // Line feeds alone end lines as CR LF does.
    b.WriteFile(inbox, "UNIX.MSG", "From: dan@example.com\nDate: Sat, 21 Sep 2002 08:18:08 +0000\nSubject: LF\n\nbody\n");
    b.Flush();
    expected.push_back(std::string(1, c.status) + kSep + "0" + kSep + "2002-09-21" + kSep + "08:18:08" + kSep + "LF" +
                       kSep + "(null)" + kSep + "(null)" + kSep + "dan@example.com" + kSep + "dan@example.com" + kSep +
                       "1k" + kSep + "UNIX.MSG" + kSep + "\r\n");

    expected.push_back(std::string(1, c.status) + kSep + "0" + kSep + FileTimeFields(inbox.path / "NODATE.MSG") +
                       kSep + "no date" + kSep + "(null)" + kSep + "(null)" + kSep + "x@example.com" + kSep +
                       "x@example.com" + kSep + "1k" + kSep + "NODATE.MSG" + kSep + "\r\n");

    RunResult r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\n" + std::string(c.statement) + "\n", c.mode);
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    std::vector<std::string> got = BagLines(Bag(inbox));
    EXPECT_EQ(Sorted(got), Sorted(expected)) << "got:\n" << Show(got) << "expected:\n" << Show(expected);
    EXPECT_TRUE(HasLine(r, "File NOTES.TXT not indexed; termcode = 3 (no sender: neither From nor Received)")) << r.out;
    EXPECT_TRUE(HasLine(r, "File NODATE.MSG: no Date header; date taken from the file time.")) << r.out;
    EXPECT_EQ(CountStarting(r, "File "), 2) << r.out;
    EXPECT_TRUE(HasLine(r, "9   files in directory.")) << r.out;
    EXPECT_TRUE(HasLine(r, "6   files indexed.")) << r.out;
    EXPECT_TRUE(HasLine(r, "4   marks kept from the old index.")) << r.out;
    const char* word[] = {"UNREAD", "READ", "REPLIED", "SENT"};
    EXPECT_TRUE(HasLine(r, std::string("2   marks set to ") + word[c.status - '0'] + " (new to the index).")) << r.out;
    EXPECT_EQ(CountStarting(r, "Indexing: "), 0) << r.out;
    for (const char* leftover : {"FOLDER.TBG", "FOLDER.OBG"}) EXPECT_FALSE(fs::exists(inbox.path / leftover));
  }
}

// Marks are found by the file's name, ignoring case, the first line of a
// name counting; without an old index every message gets the option's
// status.
TEST_F(IndexerTest, MarksFollowTheFileNameAndNeedAnOldIndex) {
  auto [b, home, inbox] = NewHomeStore();
  Message a = Mail("ann@example.com", "one");
  Message c = Mail("cid@example.com", "two");
  const std::string an = b.AddMessage(inbox, a);
  const std::string cn = b.AddMessage(inbox, c);
  b.Flush();
  std::string lower = an;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  WriteFile(inbox.path / "FOLDER.BAG", WithStatus(StoreBuilder::BagLine(a, lower, 1024), '2') +
                                           WithStatus(StoreBuilder::BagLine(a, an, 1024), '0'));
  RunResult r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = SENT\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  std::map<std::string, char> mark;
  for (const std::string& l : BagLines(Bag(inbox))) mark[FileOf(l)] = l[0];
  EXPECT_EQ(mark, (std::map<std::string, char>{{an, '2'}, {cn, '3'}})) << Show(Bag(inbox));
  EXPECT_TRUE(HasLine(r, "1   marks kept from the old index.")) << r.out;
  EXPECT_TRUE(HasLine(r, "1   marks set to SENT (new to the index).")) << r.out;

  fs::remove(inbox.path / "FOLDER.BAG");
  r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = UNREAD\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  mark.clear();
  for (const std::string& l : BagLines(Bag(inbox))) mark[FileOf(l)] = l[0];
  EXPECT_EQ(mark, (std::map<std::string, char>{{an, '0'}, {cn, '0'}})) << Show(Bag(inbox));
  EXPECT_TRUE(HasLine(r, "0   marks kept from the old index.")) << r.out;
  EXPECT_TRUE(HasLine(r, "2   marks set to UNREAD (new to the index).")) << r.out;
}

// The index names only what the runner can act on: a long file name gets
// its line, and a later Run moves that message with its line; a name the
// runner would refuse (':' or a control byte in it) gets none and is named,
// its control byte shown as '?'.
TEST_F(IndexerTest, EveryIndexedNameCanBeActedOn) {
  auto [b, home, inbox] = NewHomeStore();
  auto& old = b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  b.Flush();
  const std::string longName = "Message-with-a-long-name-" + std::string(200, 'x') + ".MSG";
  const std::string text = "From: ann@example.com\r\nDate: Sat, 21 Sep 2002 08:18:08 +0000\r\nSubject: long\r\n\r\nbody\r\n";
  for (const std::string& name : {longName, std::string("a:b.MSG"), std::string("c\x01" "d.MSG")})
    WriteFile(inbox.path / name, text);
  RunResult r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = READ\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  std::vector<std::string> lines = BagLines(Bag(inbox));
  ASSERT_EQ(lines.size(), 1u) << Show(lines);
  EXPECT_EQ(FileOf(lines[0]), longName);
  EXPECT_TRUE(HasLine(r, "Name unfit for an index line, skipped: " + inbox.dir + "\\a:b.MSG (holds '/', '\\' or ':')"))
      << r.out;
  EXPECT_TRUE(HasLine(r, "Name unfit for an index line, skipped: " + inbox.dir + "\\c?d.MSG (holds a control byte)"))
      << r.out;

  r = Torvex("ALL = SIZE > 0\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nMOVE = ALL = \"Old Mail\"\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(CountStarting(r, "Invalid message file name"), 0) << r.out;
  EXPECT_TRUE(fs::exists(old.path / longName));
  EXPECT_FALSE(fs::exists(inbox.path / longName));
  EXPECT_EQ(BagLines(Bag(old)), lines);
  EXPECT_EQ(Bag(inbox), "");
}

// Mail as old and far-away mailers write it: every message with a sender
// gets a line, dated as mail means it (or by its file when it has no date);
// the one without a sender is named with its reason; the store's own files
// get no line in the log.
TEST_F(IndexerTest, RealMailDatesAndNoSilentLoss) {
  auto [b, home, inbox] = NewHomeStore();
  b.Flush();
  const struct {
    const char* file;
    const char* headers;
    const char* when;  // date and time fields; "" for the file's time
  } mails[] = {
      {"TWODIGIT.MSG", "From: a@example.com\r\nDate: 12 Jan 05 10:20:30 +0000\r\n", "2005-01-12\xDE" "10:20:30"},
      {"THREE.MSG", "From: b@example.com\r\nDate: Sat, 14 Sep 0102 10:20:30 +0000\r\n", "2002-09-14\xDE" "10:20:30"},
      {"TONGA.MSG", "From: c@example.com\r\nDate: 12 Jan 2005 10:00:00 +1300\r\n", "2005-01-11\xDE" "21:00:00"},
      {"NODATE.MSG", "From: d@example.com\r\n", ""},
  };
  for (const auto& m : mails)
    b.WriteFile(inbox, m.file, std::string(m.headers) + "Subject: s\r\n\r\nbody\r\n");
  b.WriteFile(inbox, "NOSENDER.MSG", "To: e@example.com\r\nDate: 12 Jan 2005 10:00:00 +0000\r\n\r\nbody\r\n");
  RunResult r = Torvex("MESSAGEINDEX =\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = READ\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  std::map<std::string, std::string> when;
  for (const std::string& l : BagLines(Bag(inbox))) when[FileOf(l)] = *Field(l, 2) + kSep + *Field(l, 3);
  ASSERT_EQ(when.size(), 4u) << Show(Bag(inbox));
  for (const auto& m : mails)
    EXPECT_EQ(when[m.file], *m.when != '\0' ? m.when : FileTimeFields(inbox.path / m.file)) << m.file;
  EXPECT_TRUE(HasLine(r, "File NOSENDER.MSG not indexed; termcode = 3 (no sender: neither From nor Received)"))
      << r.out;
  EXPECT_TRUE(HasLine(r, "File NODATE.MSG: no Date header; date taken from the file time.")) << r.out;
  EXPECT_EQ(CountStarting(r, "File FOLDER."), 0) << r.out;
}

// Checkout mode re-indexes nothing.
TEST_F(IndexerTest, CheckoutLeavesTheStoreAlone) {
  auto [b, home, inbox] = NewHomeStore();
  b.AddMessage(inbox, Mail("ann@example.com", "one"));
  b.Flush();
  WriteFile(inbox.path / "FOLDER.BAG", "");
  const auto before = Snap(base_);
  RunResult r = Torvex("MESSAGEINDEX =\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nTHREADSUBJ =\n", "Checkout");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_FALSE(HasLine(r, "3   files in directory.")) << r.out;
  EXPECT_EQ(Snap(base_), before);
}

// With a re-index asked for, Checkout selects from the index the Run would
// build (here the old index lists none of the messages): its log lists the
// deletes the Run then performs, and the store and TMP stay as they were.
TEST_F(IndexerTest, CheckoutPredictsTheRunOfAReindexedFolder) {
  for (const char* option : {"REINDEX = READ", "THREADSUBJ = READ"}) {
    SCOPED_TRACE(option);
    auto [b, home, inbox] = NewHomeStore();
    std::vector<std::string> old;
    for (int i = 0; i < 3; ++i) old.push_back(b.AddMessage(inbox, Mail("ann@example.com", "old one")));
    b.AddMessage(inbox, Mail("bob@example.com", "recent", DaysAgo(3)));
    b.Flush();
    WriteFile(inbox.path / "FOLDER.BAG", "");
    const auto before = Snap(base_);
    const std::string statements = std::string("OLD = AGE > 730D\nMESSAGEINDEX =\nACCOUNT = \"Home\"\n") +
                                   "FOLDER = \"Inbox\"\n" + option + "\nDELETE = OLD\n";
    RunResult c = Torvex(statements, "Checkout");
    ASSERT_EQ(c.exit_code, 0) << Context(c);
    EXPECT_TRUE(HasLine(c, "Index of HOME.ACT\\INBOX.FLD built for the preview; the store is unchanged.")) << c.out;
    EXPECT_EQ(Snap(base_), before) << Diff(before, Snap(base_));
    EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
    RunResult r = Torvex(statements, "Run");
    ASSERT_EQ(r.exit_code, 0) << Context(r);
    EXPECT_EQ(CountStarting(r, "Deleting: "), 3) << r.out;
    auto deletes = [](const RunResult& x) {
      std::vector<std::string> d;
      for (const std::string& l : Lines(x.out))
        if (l.rfind("Deleting: ", 0) == 0) d.push_back(l);
      return d;
    };
    EXPECT_EQ(deletes(c), deletes(r));
  }
}

// ---- threads -----------------------------------------------------

// THREADSUBJ: every subject begins with its thread number [TTTTRRSS]. The
// numbers depend on the order in which the directory search returns the
// files, which is the order of the new index's lines.
TEST_F(IndexerTest, ThreadSubjNumbersRepliesAndDeepChains) {
  auto [b, home, inbox] = NewHomeStore();
  struct Entry {
    const char* id;
    const char* parent;  // In-Reply-To
    const char* subject;
    std::vector<std::string> references = {};  // the last is the parent when In-Reply-To names none
  };
  const Entry mails[] = {
      {"lone@example.com", "", "A message on its own"},
      {"f@example.com", "", "Re: Plans (by References)", {"a@example.com", "b2@example.com"}},
      {"a@example.com", "", "Plans"},
      {"b1@example.com", "a@example.com", "Re: Plans"},
      {"b2@example.com", "a@example.com", "Re: Plans (too)"},
      {"c@example.com", "b1@example.com", "Re: Re: Plans"},
      {"d@example.com", "c@example.com", "Re: Re: Re: Plans"},
      {"e@example.com", "d@example.com", "Re: Re: Re: Re: Plans"},
      {"orphan@example.com", "gone@example.com", "Re: something not here"},
      {"prefixed@example.com", "", "[0000ABCD] Already numbered"},
  };
  std::map<std::string, std::pair<std::string, std::string>> byFile;  // file -> (expected line, subject)
  std::map<std::string, Registered> reg;                             // file -> identifiers
  for (const Entry& m : mails) {
    Message msg = Mail("someone@example.com", m.subject);
    msg.messageId = m.id;
    msg.inReplyTo = m.parent;
    msg.references = m.references;
    std::string name = b.AddMessage(inbox, msg);
    byFile[name] = {StoreBuilder::BagLine(msg, name, fs::file_size(inbox.path / name)), m.subject};
    reg[name] = {m.id, *m.parent != '\0' || m.references.empty() ? m.parent : m.references.back()};
  }
  Message noId = Mail("someone@example.com", "No identifier");
  noId.messageId = "";
  std::string noIdFile = b.AddMessage(inbox, noId);
  byFile[noIdFile] = {StoreBuilder::BagLine(noId, noIdFile, fs::file_size(inbox.path / noIdFile)), noId.subject};
  b.Flush();

  RunResult r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nTHREADSUBJ = REPLIED\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(HasLine(r, "No message id found for " + noIdFile)) << r.out;
  std::vector<std::string> got = BagLines(Bag(inbox));
  ASSERT_EQ(got.size(), byFile.size()) << Show(got);
  std::vector<Registered> order;
  for (const std::string& line : got)
    if (reg.count(FileOf(line))) order.push_back(reg[FileOf(line)]);
  std::map<std::string, unsigned> numbers = ThreadNumbers(order);
  for (const std::string& line : got) {
    const std::string file = FileOf(line);
    ASSERT_TRUE(byFile.count(file)) << Show(line);
    auto [builderLine, subject] = byFile[file];
    const unsigned seq = reg.count(file) ? numbers[Upper(reg[file].id)] : 0;
    const std::string text = subject.rfind("[0000ABCD]", 0) == 0 ? subject.substr(10) : subject;
    // Every message was in the old index: its mark stays.
    EXPECT_EQ(line, WithField(builderLine, 4, Prefix(seq) + text)) << Show(got);
  }
  EXPECT_FALSE(fs::exists(inbox.path / "FOLDER.TBG"));
}

// The simplest thread folder: one message, no reply.
TEST_F(IndexerTest, ThreadSubjSingleMessage) {
  auto [b, home, inbox] = NewHomeStore();
  Message m = Mail("ann@example.com", "Hello");
  std::string name = b.AddMessage(inbox, m);
  const std::string line = StoreBuilder::BagLine(m, name, fs::file_size(inbox.path / name));
  b.Flush();
  RunResult r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nTHREADSUBJ =\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(Bag(inbox), WithField(WithStatus(line, '1'), 4, "[00010000]Hello"));
}

// ---- option 0 and duplicates ---------------------------------------

// A folder without an index option only has its identifiers registered:
// its index stays as it was and no working index remains. A message whose
// identifier a folder indexed earlier in the run already claimed (a
// sub-folder is indexed before its parent) is reported with both paths and
// still indexed.
TEST_F(IndexerTest, OptionZeroKeepsTheIndexAndDuplicatesAreReported) {
  auto [b, home, inbox] = NewHomeStore();
  auto& sub = b.AddFolder(inbox, "SUB.FLD", "Sub");
  Message first = Mail("ann@example.com", "Sent twice");
  first.messageId = "Twice@Example.COM";
  std::string subFile = b.AddMessage(sub, first);
  b.AddMessage(sub, Mail("bob@example.com", "Other"));
  Message second = first;
  second.messageId = "twice@example.com";
  std::string inboxFile = b.AddMessage(inbox, second);
  const std::string inboxLine = StoreBuilder::BagLine(second, inboxFile, fs::file_size(inbox.path / inboxFile));
  b.Flush();
  const std::string subBag = Bag(sub);

  RunResult r = Torvex("MESSAGEINDEX =\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = UNREAD\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(Bag(sub), subBag);
  EXPECT_FALSE(fs::exists(sub.path / "FOLDER.TBG"));
  EXPECT_FALSE(fs::exists(sub.path / "FOLDER.OBG"));
  // Sub: FOLDER.INI, FOLDER.BAG and two messages; Inbox: the same with one
  // message (its sub-folder's directory is not listed).
  for (const char* count : {"4   files in directory.", "2   files indexed.", "3   files in directory.",
                            "1   files indexed."})
    EXPECT_TRUE(HasLine(r, count)) << r.out;
  EXPECT_EQ(LinesAfter(r, "Duplicate msgID: " + Path(inbox, inboxFile) + " and ", 2),
            (std::vector<std::string>{Path(sub, subFile), "Hash error for msg " + inboxFile}))
      << r.out;
  EXPECT_EQ(CountStarting(r, "Duplicate msgID: "), 1) << r.out;
  // The message keeps the mark the old index gave it.
  EXPECT_EQ(Bag(inbox), inboxLine);
}

// ---- folders the indexer does not take -----------------------------

// SENT.FLD and TRASH.FLD directories (and any name ending so) are not
// re-indexed, whatever their option; the others are.
TEST_F(IndexerTest, SentAndTrashFoldersAreSkipped) {
  StoreBuilder& b = NewStore();
  auto& home = b.AddAccount("HOME.ACT", "Home");
  std::vector<Folder*> skipped = {&b.AddFolder(home, "SENT.FLD", "Sent Mail"), &b.AddFolder(home, "TRASH.FLD", "Trash"),
                                  &b.AddFolder(home, "ABSENT.FLD", "Absent")};
  auto& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
  for (Folder* f : skipped) b.AddMessage(*f, Mail("ann@example.com", "kept as it is"));
  Message m = Mail("ann@example.com", "re-indexed");
  std::string name = b.AddMessage(inbox, m);
  b.Flush();
  const auto before = Snap(base_);
  std::string statements = "ACCOUNT = \"Home\"\n";
  for (const char* folder : {"Sent Mail", "Trash", "Absent", "Inbox"})
    statements += "FOLDER = \"" + std::string(folder) + "\"\nREINDEX = UNREAD\n";
  RunResult r = Torvex(statements, "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  for (const Folder* f : skipped) {
    EXPECT_TRUE(HasLine(r, f->dir + " not processed for Indexing.")) << r.out;
    const std::string rel = fs::relative(f->path, base_).generic_string();
    EXPECT_EQ(Bag(*f), before.at(rel + "/FOLDER.BAG")) << f->dir;
    EXPECT_EQ(Entries(f->path).size(), 3u) << f->dir;
  }
  EXPECT_EQ(CountStarting(r, "3   files in directory."), 1) << r.out;
  EXPECT_EQ(Bag(inbox), StoreBuilder::BagLine(m, name, fs::file_size(inbox.path / name)));
}

// A folder directory in which the search finds no file ends the run before
// anything changes; nothing is left for a repair. (A folder always holds its
// FOLDER.INI, so the directory is made unreadable to the run instead; the
// base directory is the running user's.)
TEST_F(IndexerTest, FolderWithoutFilesToListEndsTheRun) {
  auto [b, home, inbox] = NewHomeStore();
  b.AddMessage(inbox, Mail("ann@example.com", "one"));
  b.Flush();
  const auto before = Snap(base_);
  // The run opens every file for reading and writing.
  fs::permissions(tmp_, fs::perms::all);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(base_.c_str(), 65534, 65534), 0);
  }
  for (const auto& e : fs::recursive_directory_iterator(base_))
    fs::permissions(e.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
  fs::permissions(inbox.path, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                  fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
  RunResult r = TorvexAsNobody("MESSAGEINDEX =\n", "Run");
  fs::permissions(inbox.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(EndedWith(r, "Invalid Path given for DirList Build")) << Context(r);
  // Stopped before any change: nothing to repair, no journal, and the
  // run's zip list gone from TMP.
  EXPECT_EQ(Snap(base_), before);
  EXPECT_EQ(Entries(tmp_), std::vector<std::string>{});
  r = TorvexAsNobody("", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(CountStarting(r, "Repair"), 0) << r.out;
  EXPECT_EQ(Snap(base_), before);
}

// ---- the swap ----------------------------------------------------

// A working index left by an earlier run is removed first, unlisted. A
// leftover FOLDER.OBG (an old index no journal accounts for) stops the
// swap before anything changes, as a leftover DELETE.BAG stops a rewrite:
// it is named with what to do, the old index and the leftover stay, and
// the unused working index goes. Once the user has removed it, the next
// run re-indexes.
TEST_F(IndexerTest, LeftoverWorkingFilesAndTheNextRun) {
  auto [b, home, inbox] = NewHomeStore();
  Message m = Mail("ann@example.com", "one");
  std::string name = b.AddMessage(inbox, m);
  const std::string line = StoreBuilder::BagLine(m, name, fs::file_size(inbox.path / name));
  b.Flush();
  WriteFile(inbox.path / "FOLDER.TBG", "left by a run that stopped\r\n");
  WriteFile(inbox.path / "FOLDER.OBG", "old index of a run that stopped\r\n");
  const std::string statements = "ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = SENT\n";

  RunResult r = Torvex(statements, "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_TRUE(HasLine(r, "Indexing: Folder.Bag rename error: 5 (Access denied) on HOME.ACT\\INBOX.FLD\\FOLDER.BAG to "
                         "HOME.ACT\\INBOX.FLD\\FOLDER.OBG"))
      << r.out;
  EXPECT_TRUE(HasLine(r, "FOLDER.OBG in HOME.ACT\\INBOX.FLD is left from an earlier run: compare it with FOLDER.BAG, "
                         "then remove it."))
      << r.out;
  EXPECT_EQ(CountStarting(r, "Indexing: "), 1) << r.out;
  EXPECT_TRUE(HasLine(r, "4   files in directory.")) << r.out;  // FOLDER.OBG is, FOLDER.TBG is not
  EXPECT_EQ(CountStarting(r, "File "), 0) << r.out;  // the store's own files are not offered
  EXPECT_EQ(Bag(inbox), line);
  // The working index that did not replace the old one is not kept.
  EXPECT_FALSE(fs::exists(inbox.path / "FOLDER.TBG"));
  EXPECT_EQ(ReadFile(inbox.path / "FOLDER.OBG"), "old index of a run that stopped\r\n");

  fs::remove(inbox.path / "FOLDER.OBG");
  r = Torvex(statements, "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(CountStarting(r, "Indexing: "), 0) << r.out;
  EXPECT_TRUE(HasLine(r, "3   files in directory.")) << r.out;
  EXPECT_EQ(Bag(inbox), line);  // its mark kept
  EXPECT_EQ(Entries(inbox.path), (std::vector<std::string>{"FOLDER.BAG", "FOLDER.INI", name}));
}

// A folder without an index gets one, and nothing is reported.
TEST_F(IndexerTest, FolderWithoutIndexGetsOne) {
  auto [b, home, inbox] = NewHomeStore();
  Message m = Mail("ann@example.com", "one");
  std::string name = b.AddMessage(inbox, m);
  b.Flush();
  fs::remove(inbox.path / "FOLDER.BAG");
  RunResult r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX =\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_EQ(CountStarting(r, "Indexing: "), 0) << r.out;
  EXPECT_EQ(Bag(inbox), WithStatus(StoreBuilder::BagLine(m, name, fs::file_size(inbox.path / name)), '1'));
}

// A second spelling of the index beside it (which would refuse the new
// index its name once the old one became FOLDER.OBG): both are named, and
// the folder is not re-indexed but left exactly as it was.
TEST_F(IndexerTest, SecondSpellingOfTheIndexStopsTheReindex) {
  auto [b, home, inbox] = NewHomeStore();
  Message m = Mail("ann@example.com", "one");
  b.AddMessage(inbox, m);
  b.Flush();
  WriteFile(inbox.path / "Folder.bag", "");
  const Snapshot before = Snap(base_);
  RunResult r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = UNREAD\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  EXPECT_NE(r.out.find("Folder HOME.ACT\\INBOX.FLD holds both "), std::string::npos) << r.out;
  EXPECT_TRUE(HasLine(r, "Folder left as it is: HOME.ACT\\INBOX.FLD")) << r.out;
  EXPECT_EQ(CountStarting(r, "Indexing: "), 0) << r.out;
  EXPECT_EQ(Snap(base_), before) << Diff(before, Snap(base_));
}

// ---- the runner on the new index -----------------------------------

// The index is rebuilt before the folder's actions run: messages that the
// old index did not list are deleted by age in the same run, and the index
// keeps the lines of the others.
TEST_F(IndexerTest, ActionsUseTheNewIndexInTheSameRun) {
  auto [b, home, inbox] = NewHomeStore();
  std::vector<std::string> doomed, kept;
  std::string keptLines;
  for (int i = 0; i < 3; ++i) doomed.push_back(b.AddMessage(inbox, Mail("old@example.com", "old", kOld)));
  for (int i = 0; i < 2; ++i) {
    Message m = Mail("new@example.com", "new", DaysAgo(5 + i));
    kept.push_back(b.AddMessage(inbox, m));
    keptLines += WithStatus(StoreBuilder::BagLine(m, kept.back(), fs::file_size(inbox.path / kept.back())), '0');
  }
  b.Flush();
  WriteFile(inbox.path / "FOLDER.BAG", "");
  RunResult r = Torvex("OLD = AGE > 730D\nACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = UNREAD\nDELETE = OLD\n",
                       "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  for (const std::string& f : doomed) {
    EXPECT_TRUE(HasLine(r, "Deleting: " + Path(inbox, f))) << r.out;
    EXPECT_FALSE(fs::exists(inbox.path / f));
  }
  EXPECT_EQ(CountStarting(r, "Deleting: "), 3) << r.out;
  EXPECT_EQ(Sorted(BagLines(Bag(inbox))), Sorted(BagLines(keptLines)));
}

// The runner's conditions read the indexer's fields: AGE the Greenwich date
// and time of the Date header, FROM_ADDR the address of the From header,
// SUBJECT the Subject header. The old index lines all claim a recent
// message from a friend, so only the new ones can select anything.
TEST_F(IndexerTest, ConditionsSelectWhatTheHeadersSay) {
  auto [b, home, inbox] = NewHomeStore();
  auto& old = b.AddFolder(home, "OLD.FLD", "Old");
  auto& ads = b.AddFolder(home, "ADS.FLD", "Ads");
  auto& bills = b.AddFolder(home, "BILLS.FLD", "Bills");
  struct Case {
    Message m;
    const Folder* target;
  };
  std::vector<Case> cases;
  cases.push_back({Mail("friend@example.com", "Photos", DaysAgo(45)), &old});
  cases.push_back({Mail("offers@megadeals.example.com", "Sale", DaysAgo(2)), &ads});
  cases.push_back({Mail("billing@example.com", "Re: Invoice 42", DaysAgo(2)), &bills});
  cases.push_back({Mail("friend@example.com", "Hello", DaysAgo(2)), &inbox});
  cases.back().m.fromName = "Offers Desk on invoices";
  std::string stale;
  std::map<std::string, std::string> lineOf;
  for (Case& c : cases) {
    std::string name = b.AddMessage(inbox, c.m);
    // The stale line's mark (read) stays with the message.
    lineOf[name] = WithStatus(StoreBuilder::BagLine(c.m, name, fs::file_size(inbox.path / name)), '1');
    stale += StoreBuilder::BagLine(Mail("friend@example.com", "Hello", DaysAgo(1)), name, 1024);
    c.m.fileName = name;
  }
  b.Flush();
  WriteFile(inbox.path / "FOLDER.BAG", stale);
  RunResult r = Torvex(
      "OLD = AGE > 30D\nADS = FROM_ADDR = \"offers@\"\nBILLS = SUBJECT = \"invoice\"\n"
      "ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = UNREAD\n"
      "MOVE = OLD = \"Old\"\nMOVE = ADS = \"Ads\"\nMOVE = BILLS = \"Bills\"\n",
      "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  std::vector<std::string> inboxLines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m.subject);
    const std::string& name = c.m.fileName;
    if (c.target == &inbox) {
      EXPECT_TRUE(fs::exists(inbox.path / name));
      inboxLines.push_back(lineOf[name]);
      continue;
    }
    EXPECT_TRUE(HasLine(r, "Moving: " + Path(inbox, name) + " to " + Path(*c.target, name))) << r.out;
    EXPECT_TRUE(fs::exists(c.target->path / name));
    EXPECT_EQ(Bag(*c.target), lineOf[name]);
  }
  EXPECT_EQ(CountStarting(r, "Moving: "), 3) << r.out;
  EXPECT_EQ(Sorted(BagLines(Bag(inbox))), Sorted(inboxLines));
}

}  // namespace
