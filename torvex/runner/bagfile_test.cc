/*
 * Checks the index-line scanners on lines built in memory and the index writers on real files.
 * Line supplies well-formed lines. BagFiles gives every file test a directory of its own, makes it
 * current and sets up the queue, globals and directory-list state, so that NewBag and AppendPend
 * can be called with the relative folder F.FLD; results are then judged by the bytes left on disk.
 * Fatal paths run in a child process, which must exit with code 5 and the expected message.
 */
#include "torvex/runner/bagfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/dirlist.h"
#include "support/queue.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "tests/fatal_line.h"
#include "torvex/base/globals.h"
#include "torvex/base/strstore.h"
#include "torvex/runner/bagrec.h"

namespace fs = std::filesystem;

namespace {

// A string and not a char: "1" + kSep must join text, where a char would be added to the literal's
// address.
const std::string kSep = "\xDE";

// Eleven fields, each followed by the separator, then CR LF.
std::string Line(const std::string& file, const std::string& subject = "Hello") {
  // Fields count from 0, so the date is field 2, the time field 3 and the file name field 10.
  std::string fields[] = {"1", "0", "2003-05-17", "14:02:09", subject, "u2", "u2", "u1", "Desk", "37k", file};
  std::string s;
  for (const std::string& f : fields) s += f + kSep;
  return s + "\r\n";
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BagLine, SkipFldFindsFields) {
  std::string line = Line("M1.MSG");
  const char* p = line.c_str();
  SkipFld(2, p);
  EXPECT_EQ(std::string(p, 10), "2003-05-17");
  p = line.c_str();
  SkipFld(10, p);
  EXPECT_EQ(std::string(p, 6), "M1.MSG");
}

// The fields of a line being matched are walked once; every answer must be
// the one of the plain walk, at the line end and past the fields kept too.
TEST(BagLine, LineFieldsAnswerAsThePlainWalk) {
  std::string many;
  // Twenty separators exceed the 16 that LineFields keeps, so the later fields cannot be answered
  // from the kept starts alone.
  for (int i = 0; i < 20; ++i) many += "f" + std::to_string(i) + kSep;
  std::vector<std::string> lines = {
      Line("M1.MSG"),
      "1" + kSep + "0\r\n",
      "no separator at all\n",
      "a" + kSep + "b\rc" + kSep + "d\n",  // a CR ends the line early
      "x" + kSep + kSep + kSep + "\n",      // empty fields
      many + "\r\n",
      many + "tail\n",
      std::string(16, kSep[0]) + "\n",
  };
  // Separators and a CR at every place within and across the words the
  // walk reads at once, and bytes that differ from them by one bit.
  for (std::size_t cr = 0; cr < 20; ++cr) {
    std::string line;
    // 0xDF is one bit away from the separator 0xDE, and 0x0C one bit from CR (0x0D); neither may
    // count as a match.
    for (std::size_t i = 0; i < 24; ++i) line += i % 3 == 0 ? kSep[0] : i % 3 == 1 ? '\xDF' : '\x0C';
    line[cr] = '\r';
    lines.push_back(line + "\n");
    lines.push_back(line.substr(0, cr) + "\n");
  }
  for (const std::string& line : lines) {
    // The end handed to LineFields is the last line feed even where a CR closes the line sooner,
    // so the walk itself has to stop at the CR.
    const char* lf = line.c_str() + line.rfind('\n');
    for (std::uint32_t n = 1; n <= 24; ++n) {
      const char* plain = line.c_str();
      bool plainFound = FindFld(n, plain);
      // A fresh object for each n makes every field number the first one asked of an unwalked
      // line; the second Find below then works from what that walk kept.
      const LineFields fields(line.c_str(), lf);
      const char* memo = nullptr;
      bool memoFound = fields.Find(n, memo);
      // Asked again: the same.
      const char* again = nullptr;
      EXPECT_EQ(fields.Find(n, again), memoFound);
      EXPECT_EQ(again, memo);
      EXPECT_EQ(memoFound, plainFound) << "field " << n << " of " << line;
      EXPECT_EQ(memo - line.c_str(), plain - line.c_str()) << "field " << n << " of " << line;
    }
  }
}

TEST(BagLineDeath, SkipFldPastTheLineEnd) {
  std::string line = "1" + kSep + "0\r\n";
  const char* p = line.c_str();
  // EXPECT_EXIT matches stderr only, hence StdoutToStderr before the call. The line holds just
  // fields 0 and 1, so the search for field 2 meets the CR.
  EXPECT_EXIT(
      {
        StdoutToStderr();
        SkipFld(2, p);
      },
      testing::ExitedWithCode(5), FatalLine("Corrupt folder.bag."));
}

TEST(BagLine, CopyLineCopiesOrSteps) {
  std::string bag = "ab\r\ncd\nef\r\n";
  char out[32] = {};
  char* o = out;
  std::uint32_t outLen = 0, remaining = static_cast<std::uint32_t>(bag.size());
  const char* in = bag.c_str();
  CopyLine(outLen, remaining, o, in);
  // A null output position makes CopyLine step over "cd" without storing it. The 11 bytes
  // remaining go to 7, 4 and 0, while outLen goes to 4 and then 8, counting just the two copied
  // lines.
  char* none = nullptr;
  CopyLine(outLen, remaining, none, in);
  CopyLine(outLen, remaining, o, in);
  EXPECT_EQ(std::string(out, outLen), "ab\r\nef\r\n");
  EXPECT_EQ(remaining, 0u);
}

// Field 10 is outside input: only a plain name of this folder passes, up to
// the longest name a directory entry can have.
TEST(BagLine, MsgFileOfRefusesWhatIsNoPlainName) {
  struct Case {
    std::string field;
    bool ok;
  } cases[] = {
      {"M0000042.MSG", true},      {"Message-with-a-long-name.MSG", true},
      {std::string(255, 'n'), true}, {std::string(256, 'n'), false},
      {"", false},                 {".", false},
      {"..", false},               {"..\\..\\victim", false},
      {"a/b", false},              {"C:x", false},
      {"FOLDER.BAG", false},       {std::string("a\x01b"), false},
      {"...", true},
  };
  for (const Case& c : cases) {
    std::string line = Line(c.field);
    EXPECT_EQ(std::string(MsgFileOf(line.c_str())), c.ok ? c.field : "") << c.field;
    EXPECT_EQ(MsgFileFault(c.field) == nullptr, c.ok) << c.field;
  }
  std::string unended = Line("x");
  unended.erase(unended.size() - 3, 1);  // field 10 not followed by 0xDE
  EXPECT_TRUE(MsgFileOf(unended.c_str()).empty());
}

class BagFiles : public testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    GlobalsInit();
    DirListInit();
    // The process id and the test name keep simultaneous runs, and the tests within a run, out of
    // each other's files.
    root_ = fs::temp_directory_path() / ("bagfile-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "F.FLD");
    old_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // The directory is left before it is removed, or the process would keep a current directory
    // that no longer exists.
    fs::current_path(old_);
    fs::remove_all(root_);
    Free_Str();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / "F.FLD" / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) { return Slurp(root_ / "F.FLD" / name); }
  bool Exists(const std::string& name) { return fs::exists(root_ / "F.FLD" / name); }

  fs::path root_, old_;
};

TEST_F(BagFiles, NewBagReplacesTheIndexKeepingItsSpelling) {
  Write("folder.bag", Line("A") + Line("B"));
  std::string content = Line("B");
  testing::internal::CaptureStdout();
  NewBag(static_cast<std::uint32_t>(content.size()), content.c_str(), "F.FLD");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Read("folder.bag"), content);
  // Where the file system ignores case both names exist; only FOLDER.BAG without folder.bag would
  // mean that the spelling changed.
  EXPECT_FALSE(Exists("FOLDER.BAG") && !Exists("folder.bag"));
  EXPECT_FALSE(Exists("DELETE.BAG"));
  EXPECT_FALSE(Exists("TMPRVEX0.BAG"));
  // Length 0 is accepted and leaves an empty index, unlike the 5 bytes refused in NewBagFailures.
  NewBag(0, "", "F.FLD");
  EXPECT_EQ(Read("folder.bag"), "");
}

TEST_F(BagFiles, NewBagSkipsLeftoverTemporaryFiles) {
  Write("FOLDER.BAG", Line("A"));
  Write("TMPRVEX0.BAG", "old0");
  Write("TMPRVEX1.BAG", "old1");
  std::string content = Line("B");
  testing::internal::CaptureStdout();
  NewBag(static_cast<std::uint32_t>(content.size()), content.c_str(), "F.FLD");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Duplicate temp folder.bag F.FLD\\TMPRVEX0.BAG\nDuplicate temp folder.bag F.FLD\\TMPRVEX1.BAG\n");
  EXPECT_EQ(Read("FOLDER.BAG"), content);
  EXPECT_EQ(Read("TMPRVEX0.BAG"), "old0");
  EXPECT_EQ(Read("TMPRVEX1.BAG"), "old1");
  EXPECT_FALSE(Exists("TMPRVEX2.BAG"));
}

TEST_F(BagFiles, NewBagFailures) {
  std::string line = Line("B");
  // The child inherits the current directory and works on the same files, so the checks after a
  // call see what it changed or left alone. The cases build on each other: files written for one
  // stay for the next.
  auto dies = [&](std::uint32_t length, const char* message) {
    EXPECT_EXIT(
        {
          StdoutToStderr();
          NewBag(length, line.c_str(), "F.FLD");
        },
        testing::ExitedWithCode(5), FatalLine(message));
  };
  const auto whole = static_cast<std::uint32_t>(line.size());
  // Content too short for any line.
  Write("FOLDER.BAG", Line("A"));
  dies(5, "Fatal Error copying folder.bag");
  // A leftover DELETE.BAG stops the swap before the old index is touched.
  Write("DELETE.BAG", "older");
  dies(whole, "Rename failure on folder.bag.");
  EXPECT_EQ(Read("FOLDER.BAG"), Line("A"));
  EXPECT_EQ(Read("DELETE.BAG"), "older");
  EXPECT_FALSE(fs::exists(root_ / "F.FLD" / "TMPRVEX0.BAG")) << "a temporary index that will not be used is removed";
  // Ten leftovers stop every rewrite.
  for (char d = '0'; d <= '9'; ++d) Write(std::string("TMPRVEX") + d + ".BAG", "x");
  // With DELETE.BAG gone, the one obstacle left is that all ten temporary names are taken.
  fs::remove(root_ / "F.FLD" / "DELETE.BAG");
  dies(whole, "Unable to update folder.bag");
  EXPECT_EQ(Read("FOLDER.BAG"), Line("A"));
}

TEST_F(BagFiles, AppendPendAddsQueuedLinesInOrder) {
  Folder f;
  std::strcpy(f.Dir, "F.FLD");
  Mqinit(f.Incoming, sizeof(BagRec));
  Write("FOLDER.BAG", Line("A"));
  std::string l1 = Line("M1"), l2 = Line("M2", std::string(300, 's'));
  QueueLine(BagPurpose::kAppend, &f, l1.c_str());
  // AppendPend adds every queued line whatever its purpose, so this kArchive line is expected in
  // the index as well.
  QueueLine(BagPurpose::kArchive, &f, l2.c_str());
  ASSERT_EQ(f.Incoming.count, 2u);
  BagRec* first = QData<BagRec>(QFirst(f.Incoming));
  EXPECT_EQ(first->Name(), "M1");
  EXPECT_EQ(first->Purpose, BagPurpose::kAppend);
  AppendPend(&f);
  EXPECT_EQ(f.Incoming.count, 0u);
  EXPECT_EQ(Read("FOLDER.BAG"), Line("A") + l1 + l2);

  // A folder without an index gets one holding just the queued lines.
  fs::remove(root_ / "F.FLD" / "FOLDER.BAG");
  QueueLine(BagPurpose::kAppend, &f, l1.c_str());
  AppendPend(&f);
  EXPECT_EQ(Read("FOLDER.BAG"), l1);
}

}  // namespace
