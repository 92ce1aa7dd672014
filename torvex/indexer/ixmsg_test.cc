#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/platform/files.h"
#include "support/queue.h"
#include "support/storage.h"
#include "torvex/config/index_option.h"
#include "torvex/base/globals.h"
#include "torvex/indexer/indexer.h"

namespace fs = std::filesystem;

namespace {

const std::string kSep = "\xDE";
const std::string kFile = "M0000042.DAT";
// Fields 2 and 3 of every indexed message below.
const std::string kDate = "Date: Mon, 12 Jan 1998 10:20:30 -0500";
const std::string kGmtDate = "1998-01-12";
const std::string kGmtTime = "15:20:30";
const std::string kFrom = "From: \"Sales desk\" <user1@x.org>";
const std::string kTo = "To: user2@x.org";
const std::string kNoId = "No message id found for " + kFile + "\n";

// Identifiers live for the whole test program: every message gets its own.
std::string Mid() {
  static int n = 0;
  return "Message-ID: <ixmsg." + std::to_string(++n) + "@test.example>";
}

// Header lines ended by CR LF, the empty line, then the body.
std::string Msg(const std::vector<std::string>& headers, const std::string& body = "Body text.\r\n") {
  std::string s;
  for (const std::string& h : headers) s += h + "\r\n";
  return s + "\r\n" + body;
}

// Fields 4 to 9 of a line; the others are the same for every case.
struct Tail {
  std::string subject, rcptAddr, rcptName, sendAddr, sendName, size = "1k";
};

std::string Line(char status, char multipart, const Tail& t, const std::string& file = kFile) {
  std::string fields[] = {std::string(1, status), std::string(1, multipart), kGmtDate, kGmtTime, t.subject,
                          t.rcptAddr, t.rcptName, t.sendAddr, t.sendName, t.size, file};
  std::string s;
  for (const std::string& f : fields) s += f + kSep;
  return s;
}

struct Result {
  std::uint32_t code;
  std::string line;
  std::string log;
};

class IxMsgTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    QueueInit();
    GlobalsInit();
    IndexerInit();
  }
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("ixmsg-" + std::to_string(rd()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    LogMode = 1;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / kFile, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }

  // Folders are referred to by the identifier records for the rest of the
  // run, so they are never released.
  IxFold* Fold(std::uint8_t opt, const std::string& path) {
    IxFold* fold;
    ALLOCATE(fold, sizeof(IxFold));
    fold->Opt = opt;
    Mqinit(fold->Roots, 0);
    std::memset(fold->Path, 0, sizeof fold->Path);
    path.copy(fold->Path, sizeof fold->Path - 1);
    return fold;
  }

  // Runs IxMsg on an existing file; `size` as the directory list gives it.
  Result Index(const std::string& name, std::uint32_t size, std::uint8_t opt = IxOption(kIxReindex, kStatusUnread), std::string folder = "") {
    if (folder.empty()) folder = dir_.string() + "\\";
    IxFold* fold = Fold(opt, folder);
    IxItem* item;
    IxWork* work;
    ALLOCATE(item, sizeof(IxItem));
    ALLOCATE(work, sizeof(IxWork));
    std::memset(item, 0, sizeof(IxItem));
    item->Size = size;
    name.copy(item->File, sizeof item->File - 1);
    work->Item = item;
    work->Fold = fold;
    testing::internal::CaptureStdout();
    Result r;
    r.code = IxMsg(work);
    r.log = testing::internal::GetCapturedStdout();
    if (r.code == kIndexed) r.line = item->BagLine;
    ThrRelease(fold);
    DEALLOCATE(work, sizeof(IxWork));
    DEALLOCATE(item, sizeof(IxItem));
    return r;
  }

  // Writes the message and indexes it as a re-index does: the folder's
  // listing of names gives no size.
  Result IndexText(const std::string& bytes, std::uint8_t opt = IxOption(kIxReindex, kStatusUnread), const std::string& name = kFile) {
    Write(name, bytes);
    return Index(name, 0, opt);
  }

  std::string Full(const std::string& name) const { return dir_.string() + "\\" + name; }

  fs::path dir_;
};

TEST_F(IxMsgTest, BuildsTheIndexLineFromTheHeaders) {
  const std::string pad10000 = [] {
    std::string m = Msg({kFrom, kTo, "Subject: Big", kDate, Mid()});
    return m + std::string(10000 - m.size(), 'b');
  }();
  struct Case {
    const char* what;
    std::string message;
    std::uint8_t opt;
    std::string line;
    std::string log;
  } cases[] = {
      {"all headers",
       Msg({kFrom, kTo, "Subject: Quarterly figures", kDate, Mid()}),
       2,
       Line('0', '0', {"Quarterly figures", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"10000 bytes: only the header is read, size from the listing",
       pad10000,
       2,
       Line('0', '0', {"Big", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk", "9k"}),
       ""},
      {"a header name inside a value is text",
       Msg({kFrom, "Subject: Re: Date: x", kDate, Mid()}),
       2,
       Line('0', '0', {"Re: Date: x", "(null)", "(null)", "user1@x.org", "Sales desk"}),
       ""},
      {"content-type in lower case",
       Msg({kFrom, kTo, kDate, "content-type: multipart/mixed", Mid()}),
       2,
       Line('0', '1', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"Multipart in capitals",
       Msg({kFrom, kTo, kDate, "Content-Type: Multipart/Mixed", Mid()}),
       2,
       Line('0', '1', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"multipart",
       Msg({kFrom, kTo, kDate, "Content-Type: multipart/mixed; boundary=x", Mid()}),
       2,
       Line('0', '1', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"multipart on a later Content-Type",
       Msg({kFrom, kTo, kDate, "Content-Type: text/plain", "Content-Type: multipart/alternative", Mid()}),
       2,
       Line('0', '1', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"Message-Id is an identifier header",
       Msg({kFrom, kTo, kDate, "Message-Id: <ixmsg.mixed-case@test.example>"}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"message-id in lower case is one too",
       Msg({kFrom, kTo, kDate, "message-id: <ixmsg.lower-case@test.example>"}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"multipart needs its slash",
       Msg({kFrom, kTo, kDate, "Content-Type: multipartial/x", Mid()}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"the first Received, the last From",
       Msg({"Received: from a.org by b.org for <first@x.org>; Mon, 12 Jan 1998",
            "Received: from c.org by a.org for <second@x.org>; Mon, 12 Jan 1998", "From: early@x.org",
            "To: Other Person <other@x.org>", "From: Late Sender <late@x.org>", kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "first@x.org", "Other Person", "late@x.org", "Late Sender"}),
       ""},
      {"Received without From",
       Msg({"Received: from a.org by b.org; Mon, 12 Jan 1998", kTo, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "(null)", "(null)"}),
       ""},
      {"neither To nor Received",
       Msg({kFrom, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "(null)", "(null)", "user1@x.org", "Sales desk"}),
       ""},
      {"subject loses leading and trailing blanks",
       Msg({kFrom, kTo, "Subject:    Hello  ", kDate, Mid()}),
       2,
       Line('0', '0', {"Hello", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"empty Subject line",
       Msg({kFrom, kTo, "Subject:", "X-Mailer: foo", kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"a folded subject is unfolded",
       Msg({kFrom, kTo, "Subject: First part", "  second part", kDate, Mid()}),
       2,
       Line('0', '0', {"First part  second part", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"no blank after the colon",
       Msg({"From:user1@x.org", "To:user2@x.org", "Subject:Hi", kDate, Mid()}),
       2,
       Line('0', '0', {"Hi", "user2@x.org", "user2@x.org", "user1@x.org", "user1@x.org"}),
       ""},
      {"thread mode: prefix for no identifier record, old prefix dropped",
       Msg({kFrom, kTo, "Subject: [0000ABCD] Hello", kDate}),
       6,
       Line('0', '0', {"[00000000] Hello", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       kNoId},
      {"thread mode without Subject",
       Msg({kFrom, kTo, kDate}),
       7,
       Line('1', '0', {"[00000000](null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       kNoId},
      {"a bracket pair of another width stays",
       Msg({kFrom, kTo, "Subject: [1234] Hello", kDate}),
       6,
       Line('0', '0', {"[00000000][1234] Hello", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       kNoId},
      {"separator bytes and line ends become blanks",
       Msg({"From: X\xDEY <f@x.org>", "To: Name <t@x.org", "Subject: A\xDE" "B\xDE", kDate, Mid()}),
       2,
       Line('0', '0', {"A B", "t@x.org", "Name", "f@x.org", "X Y"}),
       ""},
      {"folded Received: for on the continuation line",
       Msg({"Received: from a.org by b.org", "\tfor <env@x.org>; Mon, 12 Jan 1998", "To: Other <other@x.org>", kFrom,
            kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "env@x.org", "Other", "user1@x.org", "Sales desk"}),
       ""},
      {"folded Received: address on the continuation line",
       Msg({"Received: from a.org by b.org FOR", "  <env@x.org>; Mon, 12 Jan 1998", kTo, kFrom, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "env@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"fOr in mixed case after a tab",
       Msg({"Received: from a.org by b.org\tfOr <env@x.org>; Mon, 12 Jan 1998", kTo, kFrom, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "env@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"fog, fr and f\xC6r are no for",
       Msg({"Received: from a.org fog <a@x.org> fr <b@x.org> f\xC6r <c@x.org>", kTo, kFrom, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"for without brackets",
       Msg({"Received: from a.org by b.org for env@x.org; Mon, 12 Jan 1998", kTo, kFrom, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"for with an unclosed bracket",
       Msg({"Received: from a.org by b.org for <env@x.org", "X-Later: <z>", kTo, kFrom, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"no word for: before is not it",
       Msg({"Received: from a.org (before <no@x.org>) by b.org", kTo, kFrom, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"Received for with a To group list",
       Msg({"Received: from a.org by b.org for <env@x.org>", "To: undisclosed-recipients:;", kFrom, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "env@x.org", "env@x.org", "user1@x.org", "Sales desk"}),
       ""},
      {"a name before an unbracketed address",
       Msg({"From: Some Name f@x.org", kTo, kDate, Mid()}),
       2,
       Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "f@x.org", "Some Name"}),
       ""},
  };
  for (const Case& c : cases) {
    Result r = IndexText(c.message, c.opt);
    EXPECT_EQ(r.code, kIndexed) << c.what;
    EXPECT_EQ(r.line, c.line) << c.what;
    EXPECT_EQ(r.log, c.log) << c.what;
  }
}

// Header text as real mailers write it (anonymised), each row once misread:
// a name before any colon counted, address headers were read to the first
// line end, the local part was cut at the first byte below "-", and so on.
TEST_F(IxMsgTest, RealMailReadAsWritten) {
  const std::string d = "Date: Tue, 3 Sep 2002 13:15:00 -0400";
  struct Case {
    const char* what;
    std::string message;
    std::string fields;  // fields 2 to 9 (date to sender name), "|" between them
    char multipart = '0';
  } cases[] = {
      {"plus signs in the local part",
       Msg({"From: ann+dated+1031410733@ie.example", "To: lee@x.example", d, Mid()}),
       "2002-09-03|17:15:00|(null)|lee@x.example|lee@x.example|ann+dated+1031410733@ie.example|"
       "ann+dated+1031410733@ie.example"},
      {"an apostrophe in the local part",
       Msg({"From: Pat O'Neil <pat.o'neil@cmg.example>", "To: lee@x.example", d, Mid()}),
       "2002-09-03|17:15:00|(null)|lee@x.example|lee@x.example|pat.o'neil@cmg.example|Pat O'Neil"},
      {"a hash in the local part",
       Msg({"From: pat@x.example", "To: Online#3.19578@news.example", d, Mid()}),
       "2002-09-03|17:15:00|(null)|Online#3.19578@news.example|Online#3.19578@news.example|pat@x.example|"
       "pat@x.example"},
      {"header names inside a subject",
       Msg({"From: Pat <pat@x.example>", "To: lee@x.example", d, "Subject: Re: [list] From: and To: are my address",
            Mid()}),
       "2002-09-03|17:15:00|Re: [list] From: and To: are my address|lee@x.example|lee@x.example|pat@x.example|Pat"},
      {"Date: in a subject after the real Date",
       Msg({"From: pat@x.example", d, "Subject: Re: Date: x", Mid()}),
       "2002-09-03|17:15:00|Re: Date: x|(null)|(null)|pat@x.example|pat@x.example"},
      {"Subject: inside a subject",
       Msg({"From: pat@x.example", d, "Subject: Subject: the agenda", Mid()}),
       "2002-09-03|17:15:00|Subject: the agenda|(null)|(null)|pat@x.example|pat@x.example"},
      {"From folded before its address",
       Msg({"From:", " Pat Example <pat@x.example>", "To: Lee Example", "\t<lee@x.example>", d, Mid()}),
       "2002-09-03|17:15:00|(null)|lee@x.example|Lee Example|pat@x.example|Pat Example"},
      {"an empty Subject before Content-Type",
       Msg({"From: pat@x.example", d, "Subject: ", "Content-Type: text/html; charset=us-ascii", Mid()}),
       "2002-09-03|17:15:00|(null)|(null)|(null)|pat@x.example|pat@x.example"},
      {"an asctime date",
       Msg({"From: pat@x.example", "Date: Sat Sep 21 08:18:08 2002", Mid()}),
       "2002-09-21|08:18:08|(null)|(null)|(null)|pat@x.example|pat@x.example"},
      {"a 12-hour time",
       Msg({"From: pat@x.example", "Date: Tue, 3 Sep 2002 1:15:00 PM -0400", Mid()}),
       "2002-09-03|17:15:00|(null)|(null)|(null)|pat@x.example|pat@x.example"},
      {"a quoted name keeps its parentheses",
       Msg({"From: \"Dana O'Hara (Sales)\" <dana@x.example>", d, Mid()}),
       "2002-09-03|17:15:00|(null)|(null)|(null)|dana@x.example|Dana O'Hara (Sales)"},
      {"a question mark in a name",
       Msg({"From: \"Anyone there?\" <who@x.example>", d, Mid()}),
       "2002-09-03|17:15:00|(null)|(null)|(null)|who@x.example|Anyone there?"},
      {"Multipart in capitals",
       Msg({"From: pat@x.example", d, "MIME-Version: 1.0", "Content-Type: Multipart/Alternative;",
            "\tboundary=\"----=_NextPart_000\"", Mid()}),
       "2002-09-03|17:15:00|(null)|(null)|(null)|pat@x.example|pat@x.example", '1'},
      {"bare line feeds",
       "From: Pat <pat@x.example>\nTo: lee@x.example\nSubject: Written by a POSIX tool\n" + d + "\n" + Mid() +
           "\n\nbody\n",
       "2002-09-03|17:15:00|Written by a POSIX tool|lee@x.example|lee@x.example|pat@x.example|Pat"},
      {"blanks before the colons (RFC 5322's obsolete syntax)",
       Msg({"From  : Pat <pat@x.example>", "Date\t: Tue, 3 Sep 2002 13:15:00 -0400", Mid()}),
       "2002-09-03|17:15:00|(null)|(null)|(null)|pat@x.example|Pat"},
      {"an mbox From line before the headers",
       "From pat@x.example Tue Sep  3 13:15:00 2002\r\n" + Msg({"From: Pat <pat@x.example>", d, Mid()}),
       "2002-09-03|17:15:00|(null)|(null)|(null)|pat@x.example|Pat"},
  };
  for (const Case& c : cases) {
    Result r = IndexText(c.message);
    EXPECT_EQ(r.code, kIndexed) << c.what;
    if (r.code != kIndexed) continue;
    std::string want = c.fields;
    for (char& ch : want)
      if (ch == '|') ch = '\xDE';
    EXPECT_EQ(r.line.substr(0, 4), std::string("0\xDE") + c.multipart + "\xDE") << c.what;
    EXPECT_EQ(r.line.substr(4, want.size() + 1), want + "\xDE") << c.what;
    EXPECT_EQ(r.log, "") << c.what;
  }
}

TEST_F(IxMsgTest, StatusComesFromTheFolderOption) {
  const char want[] = "0001230123";
  for (std::uint8_t opt = kIxNone; opt <= IxOption(kIxThreads, kStatusSent); ++opt) {
    Result r = IndexText(Msg({kFrom, kTo, kDate, "Subject: S"}), opt);
    const std::string subject = IxThreaded(opt) ? "[00000000]S" : "S";
    EXPECT_EQ(r.line, Line(want[opt], '0', {subject, "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk"}))
        << "option " << int(opt);
  }
}

TEST_F(IxMsgTest, MessagesLeftOutOfTheIndex) {
  // A header block of exactly `size` bytes, the empty line included.
  const std::vector<std::string> base = {kFrom, kTo, kDate, Mid()};
  auto endingAt = [&](std::size_t size) {
    const std::string pad = "X-Pad: ";
    std::vector<std::string> headers = base;
    headers.push_back(pad + std::string(size - Msg(base, "").size() - pad.size() - 2, 'p'));
    return Msg(headers, "body\r\n");
  };
  struct Case {
    const char* what;
    std::string message;
    std::uint32_t code;
  } cases[] = {
      {"empty file", "", kNoHeaderEnd},
      {"header block ends after byte 6144", endingAt(6145), kNoHeaderEnd},
      {"a header line cut off by byte 6144", endingAt(6146).substr(0, 6144 - 10) + "\r\n" + std::string(6000, 'b'),
       kNoHeaderEnd},
      {"neither From nor Received", Msg({kTo, kDate, Mid()}), kNoSender},
      {"From only after the header block", Msg({kTo, kDate}, kFrom + "\r\n"), kNoSender},
  };
  for (const Case& c : cases) {
    Result r = IndexText(c.message);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.log, "") << c.what;
  }
  Result r = IndexText(endingAt(6144));
  EXPECT_EQ(r.code, kIndexed) << "header block ending at byte 6144";
  // An empty first line ends nothing; a line of carriage returns ends the
  // block as CR LF does.
  EXPECT_EQ(IndexText("\r\n" + Msg(base)).code, kIndexed) << "an empty first line";
  EXPECT_EQ(IndexText(kFrom + "\r\n" + kDate + "\r\n" + Mid() + "\r\n\r\r\nbody\r\n").code, kIndexed)
      << "a line of two carriage returns";
  // A message may have no body: the end of a file read whole ends the block.
  EXPECT_EQ(IndexText(kFrom + "\r\n" + kDate + "\r\n" + Mid() + "\r\n").code, kIndexed) << "no empty line at all";
  EXPECT_EQ(IndexText(kFrom + "\n" + kDate + "\n" + Mid()).code, kIndexed) << "no line end at the end";
}

// A re-index's listing gives names only: the size field comes from what the
// read found, or from the file when the header buffer was filled.
TEST_F(IxMsgTest, SizeWithoutTheListingsSize) {
  const std::string head = Msg({kFrom, kTo, kDate, Mid()}, "");
  for (std::size_t total : {head.size(), std::size_t{3000}, kHdrSize - 1, kHdrSize, kHdrSize + 1, std::size_t{50000}}) {
    Result r = IndexText(head + std::string(total - head.size(), 'b'));
    ASSERT_EQ(r.code, kIndexed) << total;
    std::vector<std::string> fields;
    for (std::size_t at = 0, sep; (sep = r.line.find('\xDE', at)) != std::string::npos; at = sep + 1)
      fields.push_back(r.line.substr(at, sep - at));
    ASSERT_GE(fields.size(), 10u) << r.line;
    const std::size_t kb = total / 1024;
    EXPECT_EQ(fields[9], std::to_string(kb == 0 ? 1 : kb) + "k") << total;
  }
}

// A message with a sender but no readable date is dated by its file's last
// change, in Greenwich time, and says so.
TEST_F(IxMsgTest, MessagesWithoutADateTakeTheFileTime) {
  struct Case {
    const char* what;
    std::string message;
    const char* logged;
  } cases[] = {
      {"no Date", Msg({kFrom, kTo, "Subject: s", Mid()}), ": no Date header"},
      {"Date only inside a subject", Msg({kFrom, "Subject: Re: Date: x", Mid()}), ": no Date header"},
      {"Date fails its checks", Msg({kFrom, "Date: 12 January 1998 10:20:30", Mid()}), ": unreadable Date header"},
      {"an empty Date", Msg({kFrom, "Date:", "X-Date: 12 Jan 1998 10:20:30", Mid()}), ": unreadable Date header"},
  };
  for (const Case& c : cases) {
    Write(kFile, c.message);
    // 1 May 2004 12:34:56 Greenwich time.
    const fs::file_time_type when = fs::file_time_type::clock::from_sys(
        std::chrono::system_clock::time_point(std::chrono::seconds(1083414896)));
    fs::last_write_time(dir_ / kFile, when);
    Result r = Index(kFile, static_cast<std::uint32_t>(c.message.size()));
    ASSERT_EQ(r.code, kIndexed) << c.what;
    EXPECT_EQ(r.line.substr(4, 20), std::string("2004-05-01") + kSep + "12:34:56" + kSep) << c.what;
    EXPECT_NE(r.log.find(std::string(kFile) + c.logged + "; date taken from the file time."), std::string::npos)
        << c.what << "\n" << r.log;
  }
}

TEST_F(IxMsgTest, ReadsNoMoreThanTheListedSize) {
  const std::string m = Msg({kFrom, kTo, kDate, Mid()});
  Write(kFile, m);
  // A listing older than the file's last write: the end of the header block
  // lies beyond the bytes read.
  Result r = Index(kFile, static_cast<std::uint32_t>(m.size() - 14));
  EXPECT_EQ(r.code, kNoHeaderEnd);
  // A listing that claims more than the file holds.
  r = Index(kFile, static_cast<std::uint32_t>(m.size() + 5000));
  EXPECT_EQ(r.code, kIndexed);
  EXPECT_EQ(r.line, Line('0', '0', {"(null)", "user2@x.org", "user2@x.org", "user1@x.org", "Sales desk", "5k"}));
}

// Subject first, then the names, then the addresses: the line stays within
// 511 characters and keeps its eleven fields.
TEST_F(IxMsgTest, LongLinesAreShortened) {
  const std::string addr127 = std::string(121, 'f') + "@x.org";
  const std::string to127 = std::string(121, 't') + "@x.org";
  const std::string name127(127, 'N');
  const std::string long100(100, 'T');
  const std::string longFile(250, 'L');
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    std::string file;
    Tail want;
  } cases[] = {
      {"subject cut",
       {"From: " + std::string(100, 'F') + " <" + std::string(100, 'f') + "@x.org>",
        "To: " + long100 + " <" + std::string(100, 't') + "@x.org>", "Subject: " + std::string(400, 'S'), kDate},
       kFile,
       {std::string(54, 'S'), std::string(100, 't') + "@x.org", long100, std::string(100, 'f') + "@x.org",
        std::string(100, 'F')}},
      {"subject emptied, names cut evenly",
       {"From: \"" + name127 + "\" <" + addr127 + ">", "To: \"" + name127 + "\" <" + to127 + ">",
        "Subject: " + std::string(400, 'S'), kDate},
       kFile,
       {"", to127, std::string(106, 'N'), addr127, std::string(106, 'N')}},
      {"a long file name: addresses cut last",
       {"From: \"" + name127 + "\" <" + addr127 + ">", "To: \"" + name127 + "\" <" + to127 + ">", "Subject: Hi",
        kDate},
       longFile,
       {"", to127.substr(0, 114), "", addr127.substr(0, 114), ""}},
  };
  for (const Case& c : cases) {
    Result r = IndexText(Msg(c.headers), 2, c.file);
    ASSERT_EQ(r.code, kIndexed) << c.what;
    EXPECT_EQ(r.line, Line('0', '0', c.want, c.file)) << c.what;
    EXPECT_EQ(r.line.size(), 511u) << c.what;
    EXPECT_EQ(std::count(r.line.begin(), r.line.end(), '\xDE'), 11) << c.what;
    fs::remove(dir_ / c.file);
  }
}

// The prefix names the identifier record: 8 hex digits, least significant
// byte first.
TEST_F(IxMsgTest, ThreadPrefixRefersToTheIdentifierRecord) {
  const std::string id = Mid();
  Result r = IndexText(Msg({kFrom, kTo, kDate, id, "Subject: Hello"}), 6, "M1.DAT");
  ASSERT_EQ(r.code, kIndexed);
  const std::size_t at = r.line.find("\xDE", r.line.find("15:20:30")) + 1;
  ASSERT_EQ(r.line.substr(at + 9, 7), "]Hello\xDE") << r.line;
  ASSERT_EQ(r.line[at], '[');
  std::uint32_t ref = 0;
  for (int b = 0; b < 4; ++b) {
    const std::string pair = r.line.substr(at + 1 + 2 * b, 2);
    ASSERT_EQ(pair.find_first_not_of("0123456789ABCDEF"), std::string::npos) << pair;
    ref |= static_cast<std::uint32_t>(std::stoul(pair, nullptr, 16)) << (8 * b);
  }
  EXPECT_NE(ref, 0u);
  EXPECT_NE(IdDeref(ref), nullptr);

  // The same identifier in a second file: no record, reference 0, reported.
  r = IndexText(Msg({kFrom, kTo, kDate, id, "Subject: Hello"}), 6, "M2.DAT");
  ASSERT_EQ(r.code, kIndexed);
  EXPECT_NE(r.line.find("\xDE[00000000]Hello\xDE"), std::string::npos) << r.line;
  const std::string hash = "Hash error for msg M2.DAT\n";
  EXPECT_NE(r.log.find("Duplicate msgID: "), std::string::npos) << r.log;
  ASSERT_GE(r.log.size(), hash.size());
  EXPECT_EQ(r.log.substr(r.log.size() - hash.size()), hash) << r.log;
}

TEST_F(IxMsgTest, FilesThatCannotBeOpened) {
  Result r = Index("NONE.DAT", 100);
  EXPECT_EQ(r.code, kOpenFailed);
  EXPECT_EQ(r.log, "Message file error - 2 (No such file or directory) - " + Full("NONE.DAT") + "\n");

  const fs::path p = Write(kFile, Msg({kFrom, kTo, kDate, Mid()}));
  sys::Handle other;
  ASSERT_EQ(sys::Open(p.string(), sys::Access::kRead, sys::Share::kDenyNone, sys::OpenAction::kOpenExisting, other),
            sys::NO_ERROR);
  r = Index(kFile, static_cast<std::uint32_t>(fs::file_size(p)));
  sys::Close(other);
  EXPECT_EQ(r.code, kOpenFailed);
  EXPECT_EQ(r.log, "Message file error - 32 (Held by another program) - " + Full(kFile) + "\n");

  // Closed again on the way out: the next opener gets it.
  r = Index(kFile, static_cast<std::uint32_t>(fs::file_size(p)));
  EXPECT_EQ(r.code, kIndexed);
  ASSERT_EQ(sys::Open(p.string(), sys::Access::kRead, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting, other),
            sys::NO_ERROR);
  sys::Close(other);
}

// Indexing only reads: a message its owner may not write is indexed all the
// same, and never drops out of the client's view. Root may write any file,
// so it is indexed in a child that has dropped to uid/gid 65534, the file's
// owner. The child sends back the code and the log.
TEST_F(IxMsgTest, ReadOnlyFileIsIndexed) {
  const fs::path p = Write(kFile, Msg({kFrom, kTo, kDate, Mid()}));
  const auto size = static_cast<std::uint32_t>(fs::file_size(p));
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << std::strerror(errno);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0) << std::strerror(errno);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(255);
    const Result r = Index(kFile, size);
    const std::string report = std::to_string(r.code) + "\n" + r.log;
    const bool sent = ::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      report.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  ASSERT_NE(WEXITSTATUS(status), 255) << "could not become user 65534";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not report";
  EXPECT_EQ(report, std::to_string(kIndexed) + "\n");
}

// A file that opens but whose first bytes cannot be read: this process's
// memory image, whose first page is never mapped.
TEST_F(IxMsgTest, ReadFailureIsReported) {
  const std::string folder = "/proc/self\\";
  sys::Handle h;
  if (sys::Open("/proc/self/mem", sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting,
                h) != sys::NO_ERROR)
    GTEST_SKIP() << "no /proc/self/mem to open";
  sys::Close(h);
  IxFold* fold = Fold(2, folder);
  IxItem item{};
  item.Size = 100;
  std::strcpy(item.File, "mem");
  IxWork* work;
  ALLOCATE(work, sizeof(IxWork));
  work->Item = &item;
  work->Fold = fold;
  testing::internal::CaptureStdout();
  const std::uint32_t code = IxMsg(work);
  const std::string log = testing::internal::GetCapturedStdout();
  DEALLOCATE(work, sizeof(IxWork));
  EXPECT_EQ(code, kReadFailed);
  EXPECT_EQ(log, "Message File header read failed - /proc/self\\mem\n");
}

}  // namespace
