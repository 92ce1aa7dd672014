// The thread pass over a working index: every subject prefix's record
// reference becomes the record's thread number, in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dirlist.h"
#include "support/queue.h"
#include "support/text.h"
#include "torvex/config/index_option.h"
#include "tests/fatal_line.h"
#include "torvex/base/globals.h"
#include "torvex/indexer/ident.h"
#include "torvex/indexer/indexer.h"

namespace fs = std::filesystem;

namespace {

const std::string kSep = "\xDE";

// A working index line whose subject is `subject`.
std::string Line(const std::string& subject, const std::string& file = "M1.MSG") {
  std::string fields[] = {"1", "0", "2003-05-17", "14:02:09", subject, "u2", "u2", "u1", "Desk", "37k", file};
  std::string s;
  for (const std::string& f : fields) s += f + kSep;
  return s + "\r\n";
}

// The digits of a thread prefix for a reference: least significant byte
// first, each byte high digit first.
std::string Hex(std::uint32_t ref) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF, ref >> 24);
  return text;
}

std::string Number(std::uint32_t seq) {
  char text[9];
  std::snprintf(text, sizeof text, "%08u", seq);
  return text;
}

class ThreadPass : public testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    GlobalsInit();
    DirListInit();
    IndexerInit();
    nstmt = 0;  // shown in fatal messages
    root_ = fs::temp_directory_path() / ("ixdir-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "F.FLD");
    old_ = fs::current_path();
    fs::current_path(root_);
    QEnt* e;
    fold_ = NewQEnt<IxFold>(e, IxFolds);
    fold_->Opt = IxOption(kIxThreads, kStatusRead);
    Mqinit(fold_->Roots, 0);
    StrAssign(fold_->Path, "F.FLD\\");
    Mqadd(IxFolds, e);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(root_);
  }

  // A record registered for this folder whose thread number is `seq`;
  // nothing in the folder's thread list renumbers it. Returns its reference.
  std::uint32_t Record(const std::string& id, std::uint32_t seq) {
    const std::string value = "<" + id + ">";
    IxItem item{};
    StrAssign(item.File, id);
    IdRec* rec = IdReg(value, {}, &item, fold_);
    ThrRelease(fold_);
    rec->Seq = seq;
    return IdRef(rec);
  }

  void WriteTbg(const std::string& bytes) { std::ofstream(root_ / "F.FLD" / "FOLDER.TBG", std::ios::binary) << bytes; }
  std::string Tbg() {
    std::ifstream in(root_ / "F.FLD" / "FOLDER.TBG", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_, old_;
  IxFold* fold_ = nullptr;
};

// Each kind of line: what the file holds afterwards and what is logged.
TEST_F(ThreadPass, RewritesPrefixesAndReportsLinesOfAnotherForm) {
  const std::uint32_t a = Record("a@x", 30500);
  const std::uint32_t b = Record("b@x", 12345678);
  const std::string fourOnly = "1" + kSep + "0" + kSep + "2003-05-17" + kSep + "14:02:09" + kSep + "\r\n";
  const std::string threeOnly = "1" + kSep + "0" + kSep + "2003-05-17" + kSep + "14:02:09\r\n";
  const std::string cut = fourOnly.substr(0, fourOnly.size() - 2);
  auto bare = [](const std::string& subject) {
    std::string l = Line(subject);
    return l.erase(l.size() - 2, 1);
  };
  struct Case {
    std::string before, after;
    bool logged;
  } cases[] = {
      {Line("[" + Hex(a) + "]Re: hello"), Line("[00030500]Re: hello"), false},
      {Line("[00000000]no identifier"), Line("[00000000]no identifier"), false},
      {Line("[" + Hex(b) + "] [already] numbered"), Line("[12345678] [already] numbered"), false},
      {threeOnly, threeOnly, true},
      {fourOnly, fourOnly, false},
      {Line("no prefix"), Line("no prefix"), true},
      {cut + "[1234\r\n", cut + "[1234\r\n", true},  // the digits run past the line
      {bare("[" + Hex(a) + "]bare line feed"), bare("[00030500]bare line feed"), false},
  };
  std::string before, after, log;
  for (const Case& c : cases) {
    before += c.before;
    after += c.after;
    if (c.logged) log += "Invalid folder.tbg line: " + c.before.substr(0, c.before.find('\r')) + "\n";
  }
  // A last line without a line end is numbered too.
  std::string last = Line("[" + Hex(b) + "]last");
  before += last.substr(0, last.size() - 2);
  after += Line("[12345678]last").substr(0, last.size() - 2);
  WriteTbg(before);
  testing::internal::CaptureStdout();
  IxThread(fold_, std::string(fold_->Path) + "FOLDER.TBG");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), log);
  EXPECT_EQ(Tbg(), after);
  EXPECT_EQ(fold_->Roots.count, 0u);
}

// A working index far larger than one read (64 KiB), with lines of every
// length falling across the reads: the first read ends inside the second
// line's date, and one line is longer than a read.
TEST_F(ThreadPass, LargeIndexIsNumberedThroughout) {
  std::vector<std::uint32_t> refs;
  for (std::uint32_t i = 0; i < 7; ++i) refs.push_back(Record("id" + std::to_string(i) + "@x", i * 10101));
  const std::size_t overhead = Line("[00000000]", "M0.MSG").size();
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    std::string subject(static_cast<std::size_t>(i * 7 % 301), 's');
    if (i == 0) subject.assign(65536 - 20 - overhead, 'F');
    if (i == 1500) subject.assign(70000, 'L');
    std::uint32_t k = static_cast<std::uint32_t>(i % 7);
    before += Line("[" + Hex(refs[k]) + "]" + subject, "M" + std::to_string(i) + ".MSG");
    after += Line("[" + Number(k * 10101) + "]" + subject, "M" + std::to_string(i) + ".MSG");
  }
  WriteTbg(before);
  testing::internal::CaptureStdout();
  IxThread(fold_, std::string(fold_->Path) + "FOLDER.TBG");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Tbg(), after);
}

// Fatal stops: a reference that designates no record (or is no reference
// at all), a thread number of more than 8 digits, no working index. The
// lines before the fatal one stay renumbered.
TEST_F(ThreadPass, FatalStops) {
  const std::uint32_t a = Record("a@x", 7);
  const std::uint32_t big = Record("big@x", 100000000);
  const std::string good = Line("[" + Hex(a) + "]fine");
  auto address = [](const std::string& line) {
    return "tbg address content error: " + line.substr(0, line.size() - 2) + "\nLine 0:  Invalid MsgId address from .tbg file";
  };
  const std::string nobody = Line("[FFFFFF7F]nobody"), notHex = Line("[00G00000]not hex");
  const struct {
    std::string line, log;
  } cases[] = {
      {nobody, address(nobody)},
      {notHex, address(notHex)},
      {Line("[" + Hex(big) + "]x"), "Line 0:  unable to convert seqnum"},
  };
  // The log goes to standard error too, where the death test sees it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteTbg(good + c.line);
    EXPECT_EXIT(
        {
          StdoutToStderr();
          IxThread(fold_, std::string(fold_->Path) + "FOLDER.TBG");
        },
        testing::ExitedWithCode(5), testing::HasSubstr(c.log));
    EXPECT_EQ(Tbg(), Line("[00000007]fine") + c.line);
  }
  fs::remove(root_ / "F.FLD" / "FOLDER.TBG");
  EXPECT_EXIT(
      {
        StdoutToStderr();
        IxThread(fold_, std::string(fold_->Path) + "FOLDER.TBG");
      },
      testing::ExitedWithCode(5), testing::HasSubstr("Line 0:  Permanent folder.tbg error - reopen"));
}

}  // namespace
