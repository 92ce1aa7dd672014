/*
 * Tests the directory reader and the cut against the real zip and unzip programs, run through the
 * shell in a temporary directory of each test's own. MakeArchive builds an archive that ends in
 * TORVEX.BAG; CutAndAppend cuts that member off, has unzip test the result, appends with zip and
 * compares the bytes before the cut. Three tests run this on a plain archive, one with a comment
 * and one with zip64 records; the others cover damaged files and unzip patterns.
 */
#include "torvex/runner/zipdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Runs a shell command in `dir`; its standard output.
std::string Sh(const fs::path& dir, const std::string& cmd, int* code = nullptr) {
  const fs::path out = dir / ".out";
  // Standard error goes to the same file, so a failed check can print what the tool complained of.
  int rc = std::system(("cd '" + dir.string() + "' && " + cmd + " >'" + out.string() + "' 2>&1").c_str());
  if (code != nullptr) *code = WEXITSTATUS(rc);
  std::string text = Slurp(out);
  fs::remove(out);
  return text;
}

class ZipDirTest : public testing::Test {
 protected:
  ZipDirTest() {
    // mkdtemp writes the final name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/zipdir-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~ZipDirTest() override { fs::remove_all(dir_); }

  bool Read(const fs::path& zip, ZipDirectory& d) {
    sys::File f;
    if (f.Open(zip.string(), sys::Access::kRead, sys::Share::kDenyNone, sys::OpenAction::kOpenExisting) != sys::NO_ERROR)
      return false;
    return ReadZipDirectory(f.get(), d);
  }

  // Makes `count` small members M<n>.MSG and zips them with TORVEX.BAG last.
  fs::path MakeArchive(int count, const std::string& zipOptions = "") {
    fs::create_directories(dir_ / "in");
    std::string list;
    for (int i = 0; i < count; ++i) {
      const std::string name = "M" + std::to_string(i) + ".MSG";
      Spit(dir_ / "in" / name, "message " + std::to_string(i) + "\n");
      list += "in/" + name + "\n";
    }
    // 5,000 x's and the 6 bytes of the last line make the 5,006 that CutAndAppend expects.
    Spit(dir_ / "in" / "TORVEX.BAG", std::string(5000, 'x') + "lines\n");
    list += "in/TORVEX.BAG\n";
    Spit(dir_ / "list", list);
    int code = 0;
    // -@ adds the files in the order of the list, which puts TORVEX.BAG last; -j drops the "in/"
    // from their names.
    std::string out = Sh(dir_, "zip -q -j " + zipOptions + " A.ZIP -@ <list", &code);
    EXPECT_EQ(code, 0) << out;
    return dir_ / "A.ZIP";
  }

  // Cuts the archive's last member TORVEX.BAG off as a night does, then
  // checks that unzip reads the rest whole, every byte before the cut kept,
  // and that zip appends to it in place.
  void CutAndAppend(const fs::path& zip, std::size_t members) {
    ZipDirectory d;
    ASSERT_TRUE(Read(zip, d));
    ASSERT_EQ(d.members.size(), members + 1);
    const ZipMember* bag = d.Find("TORVEX.BAG");
    ASSERT_NE(bag, nullptr);
    ASSERT_TRUE(d.IsLast(*bag));
    EXPECT_FALSE(d.IsLast(d.members.front()));
    EXPECT_EQ(bag->size, 5006u);
    const std::string before = Slurp(zip);
    // The whole file is rewritten here, with the content that writing the new directory at `local`
    // and cutting the archive there would leave.
    std::string after = before.substr(0, bag->local) + DirectoryWithout(d, *bag);
    Spit(zip, after);
    int code = 0;
    std::string out = Sh(dir_, "unzip -tqq A.ZIP", &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Sh(dir_, "unzip -Z1 A.ZIP | grep -c MSG"), std::to_string(members) + "\n");
    Sh(dir_, "unzip -Z1 A.ZIP TORVEX.BAG", &code);
    // unzip exits with 11 when no member matches.
    EXPECT_EQ(code, 11) << "TORVEX.BAG is still a member";
    ZipDirectory cut;
    ASSERT_TRUE(Read(zip, cut));
    EXPECT_EQ(cut.members.size(), members);
    EXPECT_EQ(cut.dirOffset, bag->local);
    Spit(dir_ / "NEW.MSG", "new\n");
    // -g lets zip grow the archive instead of writing a new one; the byte comparison below relies
    // on it.
    out = Sh(dir_, "zip -q -g -j A.ZIP NEW.MSG in/TORVEX.BAG", &code);
    EXPECT_EQ(code, 0) << out;
    out = Sh(dir_, "unzip -tqq A.ZIP", &code);
    EXPECT_EQ(code, 0) << out;
    const std::string now = Slurp(zip);
    EXPECT_EQ(now.compare(0, bag->local, before, 0, bag->local), 0) << "a byte before the cut changed";
    ZipDirectory again;
    ASSERT_TRUE(Read(zip, again));
    EXPECT_EQ(again.members.size(), members + 2);
    const ZipMember* newBag = again.Find("TORVEX.BAG");
    ASSERT_NE(newBag, nullptr);
    EXPECT_TRUE(again.IsLast(*newBag));
    EXPECT_GE(again.Find("NEW.MSG")->local, bag->local);
  }

  fs::path dir_;
};

TEST_F(ZipDirTest, CutOfTheLastMemberLeavesAnArchiveZipAppendsTo) {
  CutAndAppend(MakeArchive(5), 5);
}

// A comment moves the end record away from the end of the file, so the backward search has to find
// it, and DirectoryWithout has to carry the comment over.
TEST_F(ZipDirTest, CutKeepsTheArchiveComment) {
  const fs::path zip = MakeArchive(3);
  int code = 0;
  Sh(dir_, "echo 'a comment' | zip -q -z A.ZIP", &code);
  ASSERT_EQ(code, 0);
  CutAndAppend(zip, 3);
  EXPECT_NE(Sh(dir_, "unzip -z A.ZIP").find("a comment"), std::string::npos);
}

// Above 65,535 members zip writes zip64 end records and fields, which the
// cut must carry over; -fz makes zip write them for a few members.
TEST_F(ZipDirTest, CutOfAnArchiveWithZip64Records) {
  const fs::path zip = MakeArchive(5, "-fz");
  ZipDirectory d;
  ASSERT_TRUE(Read(zip, d));
  // Without these records the cut would take the plain path and prove nothing about zip64.
  ASSERT_NE(d.z64, std::string::npos) << "zip wrote no zip64 end records";
  CutAndAppend(zip, 5);
}

TEST_F(ZipDirTest, WhatIsNoWholeArchiveIsNotRead) {
  const fs::path zip = MakeArchive(3);
  const std::string whole = Slurp(zip);
  ZipDirectory d;
  ASSERT_TRUE(Read(zip, d));
  const std::size_t dirAt = static_cast<std::size_t>(d.dirOffset);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no zip", "PK\x03\x04 this is no zip archive\r\n"},
      {"cut inside the directory", whole.substr(0, dirAt + 10) + whole.substr(whole.size() - 22)},
      {"cut before the end record", whole.substr(0, whole.size() - 5)},
      {"directory entry damaged", whole.substr(0, dirAt) + "XXXX" + whole.substr(dirAt + 4)},
  };
  // The empty file is shorter than an end record. The cut inside the directory leaves 10 bytes
  // where the end record promises `dirSize`; dropping 5 bytes leaves 17 of the end record's 22;
  // XXXX replaces the first entry's signature.
  for (const Case& c : cases) {
    Spit(zip, c.bytes);
    ZipDirectory bad;
    EXPECT_FALSE(Read(zip, bad)) << c.name;
  }
}

// unzip takes its arguments as patterns; the pattern of a name matches
// that name alone.
TEST_F(ZipDirTest, UnzipPatternMatchesOnlyItsName) {
  // The first six names form pairs in which the first, taken as a pattern, would match the second:
  // A[1].MSG matches A1.MSG.
  const std::vector<std::string> names = {"A[1].MSG", "A1.MSG", "B*.MSG", "BX.MSG", "C?.MSG", "CX.MSG", "D]-.MSG"};
  std::string args;
  for (const std::string& n : names) {
    Spit(dir_ / n, n);
    args += " '" + n + "'";
  }
  int code = 0;
  // -nw stops zip from treating the names as wildcards itself.
  Sh(dir_, "zip -q -nw A.ZIP" + args, &code);
  ASSERT_EQ(code, 0);
  for (const std::string& n : names) EXPECT_EQ(Sh(dir_, "unzip -Z1 A.ZIP '" + UnzipPattern(n) + "'"), n + "\n") << n;
}

}  // namespace
