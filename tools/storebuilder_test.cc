/*
 * Builds mail stores in a temporary directory, reads the files back from disk and checks them
 * against what the indexer and the account discovery expect. A typical test adds an account, a
 * folder and messages, flushes the builder, splits FOLDER.BAG into lines and fields, and compares
 * these with the message files they name. Index lines stay in memory until Flush() or the
 * builder's destructor runs, so a bag is read back for its lines only after one of them. The last
 * tests run the generator and the sample writer, walk the resulting trees with the same helpers,
 * and compare whole stores as maps from path to bytes.
 */
#include "tools/storebuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace storebuilder {
namespace {

namespace fs = std::filesystem;

// Kept as a plain char so that it compares equal to the bytes of a std::string whether char is
// signed or not; an int 0xDE would not match where char is signed.
constexpr char kSep = '\xDE';

// Binary mode keeps CR LF as two bytes on every platform, which the line end checks need. A file
// that can't be opened yields an empty string, so a caller that must tell missing from empty
// checks for existence itself.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Index lines without their CR LF; fails the test on a line that lacks it.
std::vector<std::string> BagLines(const fs::path& bag) {
  const std::string s = ReadFile(bag);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t lf = s.find('\n', start);
    // The test for lf == start comes before s[lf - 1], so an LF at the very start of the data is
    // reported instead of reading before the string. ADD_FAILURE does not end the test: the caller
    // gets the lines gathered so far.
    if (lf == std::string::npos || lf == start || s[lf - 1] != '\r') {
      ADD_FAILURE() << bag << ": line without CR LF at byte " << start;
      break;
    }
    // For "ab\r\n" at start 0, lf is 3 and the length 3 - 1 - 0 = 2 gives "ab".
    lines.push_back(s.substr(start, lf - 1 - start));
    start = lf + 1;
  }
  return lines;
}

// The fields of a line; a well-formed line yields exactly eleven, since every
// field is followed by 0xDE and nothing comes after the last one.
std::vector<std::string> Fields(const std::string& line) {
  // Positions used by the tests: 0 status, 1 multipart flag, 2 date, 3 time, 4 subject, 5
  // recipient address, 6 recipient name, 7 sender address, 8 sender name, 9 size, 10 file name.
  std::vector<std::string> f;
  std::size_t start = 0;
  // Two separators in a row give an empty field, so later fields keep their positions.
  for (std::size_t sep; (sep = line.find(kSep, start)) != std::string::npos; start = sep + 1)
    f.push_back(line.substr(start, sep - start));
  // Bytes after the last separator become an extra, marked field, so they show up in a comparison
  // instead of being dropped.
  if (start != line.size()) f.push_back("<trailing:" + line.substr(start) + ">");
  return f;
}

// Turns "244k" into 244 * 1024 = 249856. The field counts whole kilobytes, so the result can be up
// to 1023 below the real file size, and for files under 1024 bytes it is above it. A field without
// leading digits makes std::stoull throw.
std::uint64_t SizeField(const std::string& field) {
  return std::stoull(field.substr(0, field.size() - 1)) * 1024;
}

// The header block as the indexer reads it: up to the first empty line.
std::string Headers(const std::string& msg) { return msg.substr(0, msg.find("\r\n\r\n") + 2); }

// Every bag line of a folder is well formed and names a file in the folder
// whose size matches the size field.
void CheckBag(const fs::path& folder) {
  for (const std::string& line : BagLines(folder / "FOLDER.BAG")) {
    // Names the folder and line in every failure below. The ASSERT macros return from this
    // function only: the rest of the folder goes unchecked, but the calling test carries on.
    SCOPED_TRACE(folder.string() + ": " + line);
    // Eleven separators, with the last one at the end of the line, mean exactly eleven fields, so
    // f[10] below exists. The count also rules out an empty line before back() is called.
    ASSERT_EQ(std::count(line.begin(), line.end(), kSep), 11);
    ASSERT_EQ(line.back(), kSep);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    const auto f = Fields(line);
    EXPECT_LE(f[10].size(), 19u);
    const fs::path file = folder / f[10];
    ASSERT_TRUE(fs::is_regular_file(file));
    // The size is rounded down to whole kilobytes but never below 1: a 700 byte file gives 0,
    // raised to "1k", and one of 250500 bytes gives "244k".
    const std::uint64_t k = std::max<std::uint64_t>(1, fs::file_size(file) / 1024);
    EXPECT_EQ(f[9], std::to_string(k) + "k");
    // The widths of "2001-12-31" and "23:30:00"; month, day and hour must therefore be padded with
    // zeros.
    EXPECT_EQ(f[2].size(), 10u);
    EXPECT_EQ(f[3].size(), 8u);
  }
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The test's name and a random number keep tests that run at the same time out of each other's
    // directories. The directory is not created here, since StoreBuilder makes a missing root.
    root_ = fs::temp_directory_path() /
            ("storebuilder_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(rd()));
    fs::remove_all(root_);
  }
  // Runs after the test body has returned, also when an ASSERT ended it early. A builder local to
  // the body has been destroyed and has flushed by then, so it does not write into a removed
  // directory.
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(StoreTest, AccountNameStartsAtTheReadersOffset) {
  struct Case {
    SettingsKind kind;
    std::string prefix;
    const char* file;
    const char* other;
    std::size_t offset;
  };
  // Offsets count from the first letter of ACCTNAME to the start of the value, where the prefix,
  // if given, comes before the name. The explicit lengths 4 and 3 take in each prefix byte.
  const Case cases[] = {
      {SettingsKind::kIni, "", "ACCT.INI", "ACCT.CFG", 127},
      {SettingsKind::kCfg, "", "ACCT.CFG", "ACCT.INI", 9},
      {SettingsKind::kIni, std::string("  \xB0\xFF", 4), "ACCT.INI", "ACCT.CFG", 127},
      {SettingsKind::kCfg, std::string(" \xE4\x01", 3), "ACCT.CFG", "ACCT.INI", 9},
  };
  StoreBuilder b(root_);
  int i = 0;
  for (const Case& c : cases) {
    const std::string dir = "A" + std::to_string(i++) + ".ACT";
    SCOPED_TRACE(dir);
    const Account& a = b.AddAccount(dir, "Work Mail", c.kind, c.prefix);
    EXPECT_EQ(a.path, root_ / dir);
    // An account must hold just the settings file of its kind.
    EXPECT_FALSE(fs::exists(a.path / c.other));
    const std::string s = ReadFile(a.path / c.file);
    const std::size_t p = s.find("ACCTNAME");
    ASSERT_NE(p, std::string::npos);
    // "Work Mail" has nine bytes, so its NUL lies at p + offset + prefix + 9. Asserting that this
    // index exists keeps the scan for the name below from running off the end.
    ASSERT_GT(s.size(), p + c.offset + c.prefix.size() + 9);
    // The length 10 makes the string include the NUL; built from the literal alone it would stop
    // before it.
    EXPECT_EQ(s.substr(p + c.offset, c.prefix.size() + 10),
              c.prefix + std::string("Work Mail\0", 10));
    // What the account discovery reads: skip blanks, controls and high bytes
    // from the value start, then take the bytes up to the NUL.
    std::size_t v = p + c.offset;
    while (static_cast<unsigned char>(s[v]) < 0x21 || static_cast<unsigned char>(s[v]) > 0x7F) ++v;
    // With the prefix 0x20 0xE4 0x01 the scan passes a blank, a high byte and a control, and stops
    // three bytes on at the W. Without the casts to unsigned char, 0xE4 would be negative where
    // char is signed.
    EXPECT_EQ(s.substr(v, s.find('\0', v) - v), "Work Mail");
  }
}

TEST_F(StoreTest, FoldersNestWithNameBeforeTheFirstSeparator) {
  StoreBuilder b(root_);
  Account& home = b.AddAccount("HOME.ACT", "Home");
  // The builder keeps folders in a std::deque, whose elements stay in place when more are
  // appended, so this reference is still good after the next AddFolder.
  Folder& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
  Folder& lists = b.AddFolder(inbox, "lists.fld", "Mailing Lists");

  EXPECT_EQ(lists.path, root_ / "HOME.ACT" / "INBOX.FLD" / "lists.fld");
  EXPECT_EQ(lists.dir, "HOME.ACT\\INBOX.FLD\\lists.fld");
  for (const Folder* f : {&inbox, &lists}) {
    const std::string ini = ReadFile(f->path / "FOLDER.INI");
    // The display name must come first, right up to the separator. With no separator find()
    // returns npos and the whole file is compared, which then fails the count below.
    EXPECT_EQ(ini.substr(0, ini.find(kSep)), f->name);
    EXPECT_GT(std::count(ini.begin(), ini.end(), kSep), 1);
    // The bag exists from the moment the folder is made, empty and before any Flush().
    ASSERT_TRUE(fs::is_regular_file(f->path / "FOLDER.BAG"));
    EXPECT_EQ(fs::file_size(f->path / "FOLDER.BAG"), 0u);
  }
}

// A valid message that tests alter one aspect at a time. Its zone offset is 0, so header and index
// show the same time, and it keeps the defaults for what isn't set: a Received header, status '1'
// and a 600 byte body.
Message Plain() {
  Message m;
  m.fromName = "Tom Marsh";
  m.fromAddr = "tom.marsh@example.org";
  m.toName = "Helen Marsh";
  m.toAddr = "helen.marsh@example.net";
  m.subject = "Christmas at Mum's";
  m.date = DateTime{2026, 12, 10, 20, 12, 30, 0};
  return m;
}

TEST_F(StoreTest, BagLinesHaveElevenFieldsAndNameTheirFiles) {
  StoreBuilder b(root_);
  Account& a = b.AddAccount("HOME.ACT", "Home");
  Folder& inbox = b.AddFolder(a, "INBOX.FLD", "Inbox");
  Folder& sent = b.AddFolder(a, "SENT.FLD", "Sent Mail");

  Message small = Plain();
  small.bodySize = 100;
  small.status = '0';
  Message big = Plain();
  big.multipart = true;
  big.bodySize = 250000;
  big.status = '2';
  Message mine = Plain();
  mine.status = '3';
  mine.received = false;
  // A message with a name of its own uses up no number, which is why the next one is M0000003.MSG
  // and not M0000004.MSG.
  mine.fileName = "OUT00001.TXT";

  const std::string n1 = b.AddMessage(inbox, small);
  const std::string n2 = b.AddMessage(inbox, big);
  const std::string n3 = b.AddMessage(sent, mine);
  const std::string n4 = b.AddMessage(sent, small);
  EXPECT_EQ(n1, "M0000001.MSG");
  EXPECT_EQ(n2, "M0000002.MSG");
  EXPECT_EQ(n3, "OUT00001.TXT");
  EXPECT_EQ(n4, "M0000003.MSG");  // numbered across the store
  b.Flush();

  CheckBag(inbox.path);
  CheckBag(sent.path);
  const auto lines = BagLines(inbox.path / "FOLDER.BAG");
  // Asserted because lines[0] and lines[1] are read next.
  ASSERT_EQ(lines.size(), 2u);
  const auto f1 = Fields(lines[0]);
  const auto f2 = Fields(lines[1]);
  EXPECT_EQ(f1[0], "0");
  EXPECT_EQ(f1[1], "0");
  EXPECT_EQ(f1[9], "1k");
  EXPECT_EQ(f1[10], n1);
  EXPECT_EQ(f2[0], "2");
  // Field 1 is "1" for the multipart message and "0" for the plain one above.
  EXPECT_EQ(f2[1], "1");
  // The body alone is 250000 bytes, so the field is at least 244k, or 249856.
  EXPECT_GT(SizeField(f2[9]), 200000u);
  EXPECT_EQ(f2[4], "Christmas at Mum's");
  const auto sentLines = BagLines(sent.path / "FOLDER.BAG");
  ASSERT_EQ(sentLines.size(), 2u);
  EXPECT_EQ(Fields(sentLines[0])[0], "3");
  EXPECT_EQ(Fields(sentLines[0])[10], "OUT00001.TXT");
}

TEST_F(StoreTest, IndexDateAndTimeAreTheDateHeaderInGreenwichTime) {
  struct Case {
    DateTime date;
    const char* header;
    const char* day;
    const char* time;
  };
  // Greenwich time is the local time minus the offset: 01:30 at +0200 is 23:30 the day before,
  // here also in the previous year. The cases cross day, month and year ends both ways, include 29
  // February 2000, land exactly on midnight (19:00 at -0500), and use offsets with half hours
  // (23:30 at -0330 gives 27:00, so 03:00 the next day).
  const Case cases[] = {
      {{2002, 1, 1, 1, 30, 0, 120}, "Tue, 1 Jan 2002 01:30:00 +0200", "2001-12-31", "23:30:00"},
      {{1998, 1, 12, 10, 20, 30, -300},
       "Mon, 12 Jan 1998 10:20:30 -0500",
       "1998-01-12",
       "15:20:30"},
      {{1997, 12, 31, 22, 30, 0, -180},
       "Wed, 31 Dec 1997 22:30:00 -0300",
       "1998-01-01",
       "01:30:00"},
      {{1998, 1, 1, 19, 0, 0, -300}, "Thu, 1 Jan 1998 19:00:00 -0500", "1998-01-02", "00:00:00"},
      {{2000, 2, 29, 23, 0, 0, -120}, "Tue, 29 Feb 2000 23:00:00 -0200", "2000-03-01", "01:00:00"},
      {{2026, 12, 16, 5, 0, 0, 330}, "Wed, 16 Dec 2026 05:00:00 +0530", "2026-12-15", "23:30:00"},
      {{2001, 12, 31, 23, 30, 0, -210},
       "Mon, 31 Dec 2001 23:30:00 -0330",
       "2002-01-01",
       "03:00:00"},
      {{2003, 5, 17, 14, 2, 9, 0}, "Sat, 17 May 2003 14:02:09 +0000", "2003-05-17", "14:02:09"},
  };
  StoreBuilder b(root_);
  Account& a = b.AddAccount("HOME.ACT", "Home");
  Folder& f = b.AddFolder(a, "INBOX.FLD", "Inbox");
  std::vector<std::string> names;
  for (const Case& c : cases) {
    Message m = Plain();
    m.date = c.date;
    names.push_back(b.AddMessage(f, m));
  }
  b.Flush();
  const auto lines = BagLines(f.path / "FOLDER.BAG");
  // Lines come in the order the messages were added, so index i picks the matching case, file name
  // and line; a different count would pair them wrongly.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].header);
    const std::string headers = Headers(ReadFile(f.path / names[i]));
    // The CR LF on both sides makes this match a whole header line. It works for the last header
    // too, because Headers() keeps that line's CR LF.
    EXPECT_NE(headers.find(std::string("\r\nDate: ") + cases[i].header + "\r\n"),
              std::string::npos);
    const auto fields = Fields(lines[i]);
    EXPECT_EQ(fields[2], cases[i].day);
    EXPECT_EQ(fields[3], cases[i].time);
  }
}

TEST_F(StoreTest, AddressFieldsFollowTheHeaders) {
  struct Case {
    const char* what;
    std::string fromName, fromAddr, toName, toAddr;
    bool received;
    std::string envelope;
    const char* fromHeader;  // nullptr: no such header
    const char* toHeader;
    std::vector<std::string> fields;  // fields 5 to 8
  };
  const Case cases[] = {
      {"quoted name",
       "Smith, Anne",
       "anne@example.com",
       "Helen Marsh",
       "helen@example.net",
       true,
       "",
       "From: \"Smith, Anne\" <anne@example.com>",
       "To: Helen Marsh <helen@example.net>",
       {"helen@example.net", "Helen Marsh", "anne@example.com", "Smith, Anne"}},
      {"no names",
       "",
       "mike@example.com",
       "",
       "helen@example.net",
       false,
       "",
       "From: mike@example.com",
       "To: helen@example.net",
       {"helen@example.net", "helen@example.net", "mike@example.com", "mike@example.com"}},
      {"list mail",
       "Bob Lang",
       "blang@example.com",
       "",
       "os2-users@lists.example.org",
       true,
       "helen@example.net",
       "From: Bob Lang <blang@example.com>",
       "To: os2-users@lists.example.org",
       {"helen@example.net", "os2-users@lists.example.org", "blang@example.com", "Bob Lang"}},
      {"envelope and To name",
       "Bob Lang",
       "blang@example.com",
       "Helen",
       "h@example.org",
       true,
       "helen@example.net",
       "From: Bob Lang <blang@example.com>",
       "To: Helen <h@example.org>",
       {"helen@example.net", "Helen", "blang@example.com", "Bob Lang"}},
      {"envelope ignored without Received",
       "Bob Lang",
       "blang@example.com",
       "",
       "h@example.org",
       false,
       "helen@example.net",
       "From: Bob Lang <blang@example.com>",
       "To: h@example.org",
       {"h@example.org", "h@example.org", "blang@example.com", "Bob Lang"}},
      {"no To, no From",
       "Ghost",
       "",
       "",
       "",
       false,
       "",
       nullptr,
       nullptr,
       {"(null)", "(null)", "(null)", "(null)"}},
  };
  StoreBuilder b(root_);
  Account& a = b.AddAccount("HOME.ACT", "Home");
  Folder& f = b.AddFolder(a, "INBOX.FLD", "Inbox");
  std::vector<std::string> names;
  for (const Case& c : cases) {
    Message m = Plain();
    m.fromName = c.fromName;
    m.fromAddr = c.fromAddr;
    m.toName = c.toName;
    m.toAddr = c.toAddr;
    m.received = c.received;
    m.envelopeTo = c.envelope;
    names.push_back(b.AddMessage(f, m));
  }
  b.Flush();
  const auto lines = BagLines(f.path / "FOLDER.BAG");
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string headers = Headers(ReadFile(f.path / names[i]));
    // The full header text is wanted when the case has one; otherwise not even the header's name
    // may appear at a line start.
    for (const auto& [header, prefix] :
         {std::pair{c.fromHeader, "\r\nFrom: "}, std::pair{c.toHeader, "\r\nTo: "}}) {
      if (header) {
        EXPECT_NE(headers.find(std::string("\r\n") + header + "\r\n"), std::string::npos) << header;
      } else {
        EXPECT_EQ(headers.find(prefix), std::string::npos) << prefix;
      }
    }
    // Repeats the rule that an empty envelopeTo falls back to toAddr.
    const std::string envelope = c.envelope.empty() ? c.toAddr : c.envelope;
    if (c.received && !envelope.empty()) {
      // The tab marks a continuation line of the folded Received header.
      EXPECT_NE(headers.find("\tfor <" + envelope + ">; "), std::string::npos);
    }
    // Searched without a leading CR LF, so it is also found as the very first header line.
    EXPECT_EQ(headers.find("Received: ") != std::string::npos, c.received);
    const auto fields = Fields(lines[i]);
    // The end is exclusive, so this takes fields 5, 6, 7 and 8.
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 5, fields.begin() + 9), c.fields);
  }
}

TEST_F(StoreTest, MessageFilesHaveCrLfHeadersAndTheChosenBodySize) {
  Message plain = Plain();
  plain.text = "Hi Helen,\n\nsee you on the 24th.\n";
  plain.bodySize = 5000;
  plain.inReplyTo = "a.1@example.net";
  plain.references = {"b.2@example.net", "a.1@example.net"};
  plain.messageId = "c.3@example.org";
  Message multi = Plain();
  multi.multipart = true;
  multi.bodySize = 250000;
  Message noId = Plain();
  // Set but empty means no Message-ID header, whereas multi leaves it unset and gets a generated
  // one.
  noId.messageId = "";
  // With no text either, the file must end right after the empty line.
  noId.bodySize = 0;

  for (const Message* m : {&plain, &multi, &noId}) {
    const std::string text = StoreBuilder::MessageText(*m, "M0000001.MSG");
    const std::size_t end = text.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The four bytes of CR LF CR LF start at end and must lie within those 6144, so that the
    // indexer sees where the headers stop.
    EXPECT_LT(end, 6144u - 4);  // the indexer reads the first 6144 bytes
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
      ASSERT_EQ(text[i - 1], '\r') << "bare LF at " << i;
    // The body starts at end + 4. The size must be exact for filled-up text, for an encoded
    // attachment and for an empty body alike.
    EXPECT_EQ(text.size() - (end + 4), m->bodySize);
    const std::string headers = text.substr(0, end + 2);
    // Values after exactly one blank: the indexer reads them at a fixed offset.
    for (const char* h : {"\r\nDate: ", "\r\nFrom: ", "\r\nTo: ", "\r\nSubject: "})
      EXPECT_NE(headers.find(h), std::string::npos) << h;
    const std::size_t ct = headers.find("\r\nContent-Type: ");
    ASSERT_NE(ct, std::string::npos);
    // Skips the CR LF (2) and "Content-Type: " (14) to reach the value, then compares the nine
    // letters of "multipart".
    EXPECT_EQ(headers.compare(ct + 2 + 14, 9, "multipart") == 0, m->multipart);
    EXPECT_EQ(headers.find("\r\nMessage-ID: <") != std::string::npos, m != &noId);
  }
  const std::string text = StoreBuilder::MessageText(plain, "M0000001.MSG");
  EXPECT_NE(text.find("\r\nMessage-ID: <c.3@example.org>\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nIn-Reply-To: <a.1@example.net>\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nReferences: <b.2@example.net> <a.1@example.net>\r\n"),
            std::string::npos);
  // Each bare LF of the text has become CR LF. The blank line within the body does no harm, since
  // the headers end at the first one.
  EXPECT_NE(text.find("\r\n\r\nHi Helen,\r\n\r\nsee you on the 24th.\r\n"), std::string::npos);
}

TEST_F(StoreTest, RejectsFieldsThatWouldBreakTheIndex) {
  struct Case {
    const char* what;
    void (*change)(Message&);
  };
  // Each change spoils one field of a valid message, so a throw can be put down to that field. The
  // 20 byte name is one over the limit; its 19 byte counterpart is accepted further down.
  const Case cases[] = {
      {"subject with line end", [](Message& m) { m.subject = "two\r\nlines"; }},
      {"name with separator", [](Message& m) { m.fromName = "Ann\xDE"; }},
      {"address with LF", [](Message& m) { m.toAddr = "a@b\n"; }},
      {"file name of 20 bytes", [](Message& m) { m.fileName = "ABCDEFGHIJKLMNOP.MSG"; }},
      {"file name with a path", [](Message& m) { m.fileName = "SUB\\A.MSG"; }},
  };
  StoreBuilder b(root_);
  Account& a = b.AddAccount("HOME.ACT", "Home");
  Folder& f = b.AddFolder(a, "INBOX.FLD", "Inbox");
  for (const Case& c : cases) {
    Message m = Plain();
    c.change(m);
    EXPECT_THROW(b.AddMessage(f, m), std::invalid_argument) << c.what;
  }
  Message m = Plain();
  m.fileName = "ABCDEFGHIJKLMNO.MSG";  // 19 bytes fit
  EXPECT_EQ(b.AddMessage(f, m), m.fileName);
  b.Flush();
  // One line after five refusals and one success: a refused message must leave nothing queued for
  // the bag.
  EXPECT_EQ(BagLines(f.path / "FOLDER.BAG").size(), 1u);
}

TEST_F(StoreTest, RawBytesKeepTheirPlaceAndTheDestructorFlushes) {
  fs::path inbox;
  std::string first, second;
  {
    StoreBuilder b(root_);
    b.WriteClientExe();
    Account& a = b.AddAccount("HOME.ACT", "Home");
    Folder& f = b.AddFolder(a, "INBOX.FLD", "Inbox");
    // Copied because the folder reference dies with the builder.
    inbox = f.path;
    first = b.AddMessage(f, Plain());
    // The literal is split after each \xDE because a hex escape takes in all hex digits that
    // follow, and both 0 and b are hex digits. The bytes end in a bare LF, which BagLines would
    // report, so the bag is read whole below.
    b.AddBagBytes(f,
                  "1\xDE"
                  "0\xDE"
                  "broken\n");
    second = b.AddMessage(f, Plain());
    // Replaces the FOLDER.INI written by AddFolder; its size must be 0 afterwards.
    b.WriteFile(f, "FOLDER.INI", "");
  }
  const std::string bag = ReadFile(inbox / "FOLDER.BAG");
  const std::size_t raw = bag.find(
      "1\xDE"
      "0\xDE"
      "broken\n");
  ASSERT_NE(raw, std::string::npos);
  // The queued raw bytes must lie between the two message lines, in the order of the calls.
  EXPECT_LT(bag.find(first), raw);
  EXPECT_GT(bag.find(second), raw);
  EXPECT_EQ(fs::file_size(inbox / "FOLDER.INI"), 0u);
  ASSERT_TRUE(fs::is_regular_file(root_ / "QUILLO.EXE"));
  EXPECT_GT(fs::file_size(root_ / "QUILLO.EXE"), 0u);
}

// Folder directories: ".FLD" in any case, as the client's file system ignores it.
bool IsFolderDir(const fs::directory_entry& e) {
  std::string ext = e.path().extension().string();
  // The parameter is unsigned char because std::toupper is undefined for negative values, which a
  // plain char can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return e.is_directory() && ext == ".FLD";
}

// Relative path -> bytes of every file below root.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  // Keys are relative and use forward slashes, so stores under different roots or platforms
  // compare equal. Directories holding no files leave no trace in the map.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[fs::relative(e.path(), root).generic_string()] = ReadFile(e.path());
  return files;
}

TEST_F(StoreTest, GenerateIsDeterministicAndVaried) {
  const std::uint64_t n = Generate(root_ / "a", 2, 7, 30, 7);
  EXPECT_EQ(n, 2u * 7 * 30);
  Generate(root_ / "b", 2, 7, 30, 7);
  Generate(root_ / "c", 2, 7, 30, 8);
  const auto a = Snapshot(root_ / "a");
  // Comparing inside EXPECT_TRUE reports just the verdict; EXPECT_EQ would try to print the
  // contents of both stores.
  EXPECT_TRUE(a == Snapshot(root_ / "b"));
  EXPECT_FALSE(a == Snapshot(root_ / "c"));

  EXPECT_TRUE(fs::is_regular_file(root_ / "a" / "QUILLO.EXE"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "a" / "ACCT0001.ACT" / "ACCT.INI"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "a" / "ACCT0002.ACT" / "ACCT.CFG"));
  EXPECT_FALSE(fs::exists(root_ / "a" / "ACCT0002.ACT" / "ACCT.INI"));

  std::set<std::string> years, senders;
  int folders = 0, nested = 0, replies = 0, lines = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "a")) {
    if (!IsFolderDir(e)) continue;
    ++folders;
    // Adds 1 when the parent is itself a folder. This comparison is exact, so a parent spelled
    // .fld would not count.
    nested += e.path().parent_path().extension() == ".FLD";
    CheckBag(e.path());
    for (const std::string& line : BagLines(e.path() / "FOLDER.BAG")) {
      ++lines;
      const auto f = Fields(line);
      years.insert(f[2].substr(0, 4));
      senders.insert(f[7]);
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      if (f[4].rfind("Re: ", 0) == 0) {
        ++replies;
        // A subject that begins as a reply must go with a message that names the one it answers.
        EXPECT_NE(ReadFile(e.path() / f[10]).find("\r\nIn-Reply-To: <"), std::string::npos);
      }
    }
  }
  // 2 accounts with 7 folders each, nested ones included; 30 messages in each make the 420 lines
  // below.
  EXPECT_EQ(folders, 14);
  EXPECT_GT(nested, 0);
  EXPECT_EQ(lines, 420);
  EXPECT_GT(replies, 20);
  EXPECT_GT(years.size(), 10u);
  EXPECT_GT(senders.size(), 6u);
}

// Both strings are taken by value and lowered in place, so the caller's strings are unchanged. An
// empty needle is found in any string.
bool ContainsNoCase(std::string hay, std::string needle) {
  for (auto* s : {&hay, &needle})
    std::transform(s->begin(), s->end(), s->begin(),
                   [](unsigned char c) { return std::tolower(c); });
  return hay.find(needle) != std::string::npos;
}

// sample/nightly.cfg relies on what the sample holds.
TEST_F(StoreTest, SampleHoldsWhatTheNightlyConfigurationSelects) {
  const int n = WriteSample(root_);
  EXPECT_GE(n, 30);
  EXPECT_LE(n, 50);
  EXPECT_TRUE(fs::is_regular_file(root_ / "QUILLO.EXE"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "HOME.ACT" / "ACCT.INI"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "WORK.ACT" / "ACCT.CFG"));
  EXPECT_FALSE(fs::exists(root_ / "WORK.ACT" / "ACCT.INI"));
  EXPECT_TRUE(fs::is_directory(root_ / "HOME.ACT" / "INBOX.FLD" / "lists.fld"));

  std::uintmax_t total = 0;
  int big = 0, lines = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (e.is_regular_file()) {
      total += e.file_size();
      // Adds 1 for each file over 200000 bytes, whatever its kind.
      big += e.file_size() > 200000;
    } else if (IsFolderDir(e)) {
      CheckBag(e.path());
      lines += static_cast<int>(BagLines(e.path() / "FOLDER.BAG").size());
    }
  }
  // Each message written must have one index line in some folder.
  EXPECT_EQ(lines, n);
  EXPECT_GE(big, 2);
  EXPECT_LE(big, 3);
  EXPECT_LT(total, 1500000u);

  // Counts the lines for which pred returns true. A missing bag reads as empty and counts 0, so a
  // wrong folder path fails the minimums below.
  auto count = [&](const fs::path& folder, auto pred) {
    int k = 0;
    for (const std::string& line : BagLines(folder / "FOLDER.BAG")) k += pred(Fields(line));
    return k;
  };
  auto ads = [](const std::vector<std::string>& f) {
    return ContainsNoCase(f[7], "offers") || ContainsNoCase(f[4], "special offer");
  };
  // Dates of the form year-month-day sort as text: "2003-12-31" is less than "2004", while
  // "2004-01-01" is greater, being longer with the same start.
  auto old = [](const std::vector<std::string>& f) { return f[2] < "2004"; };
  // Works on whole kilobytes, so it is slightly stricter than the file size test above: 195k is
  // 199680 and fails, 196k is 200704 and passes.
  auto large = [](const std::vector<std::string>& f) { return SizeField(f[9]) > 200000; };
  const fs::path home = root_ / "HOME.ACT";
  EXPECT_GE(count(home / "INBOX.FLD", ads), 2);
  EXPECT_GE(count(home / "INBOX.FLD", old), 2);
  EXPECT_GE(count(home / "SENT.FLD", large), 1);
  EXPECT_GE(count(home / "SENT.FLD", old), 1);
  EXPECT_GE(count(root_ / "WORK.ACT" / "PROJECTS.FLD" / "ARCHIVE.FLD", old), 1);
}

// The committed copy under sample/store must be what WriteSample writes now.
TEST_F(StoreTest, CommittedSampleIsUpToDate) {
  const fs::path committed = fs::path(TORVEX_SOURCE_DIR) / "sample" / "store";
  ASSERT_TRUE(fs::is_directory(committed)) << "run: mkstore sample " << committed;
  WriteSample(root_);
  // Besides changed bytes, a file present on one side only also makes the maps differ. That is why
  // the advice removes the old directory first: a file no longer written would otherwise stay
  // behind.
  EXPECT_TRUE(Snapshot(committed) == Snapshot(root_))
      << "regenerate: rm -r " << committed << " && mkstore sample " << committed;
}

}  // namespace
}  // namespace storebuilder
