#include "support/platform/dirsearch.h"
#include "support/platform/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(WildMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool expected;
  };
  const Case cases[] = {
      {"*.ACT", "home.act", true},
      {"*.ACT", "Home.ACT", true},
      {"*.act", "HOME.ACT", true},
      {"*.ACT", "home.act.bak", false},
      {"*.ACT", "homeact", false},
      {"*.FLD", "x.fl", false},
      {"*.FLD", "x.fldx", false},
      {"*.FLD", ".x.FLD", true},
      {"FOLDER.BAG", "folder.bag", true},
      {"folder.bag", "Folder.Bag", true},
      {"folder.bag", "folder.bak", false},
      {"folder.bag", "folder.ba", false},
      {"folder.ba", "folder.bag", false},
      // '?' takes exactly one character.
      {"?", "a", true},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ABC", true},
      {"a?c", "ac", false},
      {"??.MSG", "12.msg", true},
      {"??.MSG", "1.msg", false},
      {"?*", "x", true},
      // A name without a dot still matches "*.*".
      {"*.*", "README", true},
      {"*.*", "a.b", true},
      {"*.*", "a.b.c", true},
      {"*", "README", true},
      {"*", "a.b", true},
      {"*", ".hidden", true},
      // Several stars, which need backtracking.
      {"*a*b*", "xxaYYbzz", true},
      {"*a*b*", "xxbYYazz", false},
      {"a*b*c", "abbbc", true},
      {"a*b*c", "abcb", false},
      {"*ab", "aab", true},
      {"*.*.*", "a.b.c", true},
      {"**.MSG", "x.msg", true},
      {"*1*", "00010", true},
      {"*x", "abc", false},
      // Letters of the code page compare without case too.
      {"\x84*", "\x8E" "rger", true},
      {"*\x81", "X\x9A", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::WildMatch(c.pattern, c.name), c.expected) << "pattern \"" << c.pattern << "\", name \"" << c.name
                                                             << "\"";
  }
}

struct Entry {
  std::string name;
  std::uint32_t size;
  std::uint32_t attr;
};

struct Outcome {
  sys::ApiRet first_rc = 0;          // of FindFirst
  sys::ApiRet end_rc = 0;            // of the call that ended the search
  std::vector<std::uint32_t> counts;  // entries per successful call
  std::vector<Entry> entries;
};

// Reads one batch by following the chain, checking each record.
void WalkBatch(const std::vector<char>& buffer, std::uint32_t count, std::vector<Entry>& out) {
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    ASSERT_LE(pos + sys::kFindBufNameOffset, buffer.size()) << "entry " << i << " starts outside the buffer";
    const auto* f = reinterpret_cast<const sys::FindBuf3*>(buffer.data() + pos);
    std::size_t len = f->cchName;
    ASSERT_LE(pos + sys::kFindBufNameOffset + len + 1, buffer.size()) << "entry " << i << " ends outside the buffer";
    std::string name(f->achName, len);
    EXPECT_EQ(f->achName[len], '\0') << name << ": the name is zero-terminated";
    EXPECT_EQ(std::strlen(f->achName), len) << name << ": cchName is the name length";
    std::uint32_t next = f->oNextEntryOffset;
    if (i + 1 == count) {
      EXPECT_EQ(next, 0u) << name << ": the last entry of a batch";
    } else {
      EXPECT_GE(next, sys::kFindBufNameOffset + len + 1) << name << ": the next entry overlaps this one";
      EXPECT_LE(next, len + 32) << name << ": a record takes at most its name length + 32 bytes";
      ASSERT_NE(next, 0u) << "the chain ends after " << i + 1 << " of " << count << " entries";
    }
    out.push_back({name, f->cbFile, f->attrFile});
    pos += next;
  }
}

Outcome Search(const std::string& pattern, std::uint32_t mask, std::uint32_t per_call = 128,
               std::size_t buffer_size = 36864) {
  Outcome o;
  std::vector<char> buffer(buffer_size);
  sys::SearchHandle h = 0;
  std::uint32_t count = per_call;
  o.first_rc = sys::FindFirst(pattern, mask, h, buffer.data(), buffer.size(), count);
  o.end_rc = o.first_rc;
  if (o.first_rc != sys::NO_ERROR) {
    EXPECT_EQ(count, 0u) << "a failed search stores nothing";
    return o;
  }
  for (int calls = 0; calls < 10000; ++calls) {
    EXPECT_GT(count, 0u);
    EXPECT_LE(count, per_call);
    o.counts.push_back(count);
    WalkBatch(buffer, count, o.entries);
    count = per_call;
    sys::ApiRet rc = sys::FindNext(h, buffer.data(), buffer.size(), count);
    if (rc != sys::NO_ERROR) {
      o.end_rc = rc;
      break;
    }
  }
  EXPECT_EQ(sys::FindClose(h), sys::NO_ERROR);
  return o;
}

std::multiset<std::string> NamesOf(const Outcome& o) {
  std::multiset<std::string> names;
  for (const Entry& e : o.entries) names.insert(e.name);
  return names;
}

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    std::string tmpl = (fs::temp_directory_path() / "platform-dirsearch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Searches read the kept listings; the tests change directories behind
    // the layer's back.
    sys::ForgetListings();
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  void MakeFile(const std::string& rel, std::size_t size = 0, mode_t mode = 0644) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    std::ofstream(At(rel), std::ios::binary) << std::string(size, 'x');
    ASSERT_EQ(::chmod(At(rel).c_str(), mode), 0);
  }

  std::string root_;
  std::string saved_cwd_;
};

class DirSearchMasks : public DirSearchTest {
 protected:
  void SetUp() override {
    DirSearchTest::SetUp();
    fs::create_directories(At("Acct/Inbox.FLD"));
    fs::create_directories(At("Acct/Sent.fld"));
    fs::create_directories(At("Acct/.x.FLD"));
    MakeFile("Acct/a.FLD", 3);
    MakeFile("Acct/readme", 7);
    MakeFile("Acct/1.MSG", 12345);
    MakeFile("Acct/ro.MSG", 2, 0444);
    MakeFile("Acct/.hidden.MSG", 1);
    ASSERT_EQ(::mkfifo(At("Acct/pipe.MSG").c_str(), 0644), 0);
  }
};

TEST_F(DirSearchMasks, SelectsByPatternAndAttributes) {
  using Names = std::multiset<std::string>;
  struct Case {
    const char* pattern;
    std::uint32_t mask;
    Names expected;
  };
  const Case cases[] = {
      {"Acct/*.FLD", 0x1010, {"Inbox.FLD", "Sent.fld"}},
      {"acct\\*.fld", 0x1010, {"Inbox.FLD", "Sent.fld"}},
      {"ACCT/*", 0x1010, {"Inbox.FLD", "Sent.fld"}},
      {"Acct/*.FLD", 0x1012, {"Inbox.FLD", "Sent.fld", ".x.FLD"}},
      {"Acct/*", 0x0001, {"a.FLD", "readme", "1.MSG", "ro.MSG"}},
      {"Acct/*.*", 0x0001, {"a.FLD", "readme", "1.MSG", "ro.MSG"}},
      {"Acct/*.msg", 0x0001, {"1.MSG", "ro.MSG"}},
      {"Acct/?.MSG", 0x0001, {"1.MSG"}},
      {"Acct/README", 0x0001, {"readme"}},
      {"Acct/*", 0x0003, {"a.FLD", "readme", "1.MSG", "ro.MSG", ".hidden.MSG"}},
      {"Acct/*.MSG", 0x0005, {"1.MSG", "ro.MSG", "pipe.MSG"}},
      {"Acct/*", 0x0010, {"Inbox.FLD", "Sent.fld", "a.FLD", "readme", "1.MSG", "ro.MSG"}},
      {"Acct/*", 0x0017,
       {"Inbox.FLD", "Sent.fld", ".x.FLD", "a.FLD", "readme", "1.MSG", "ro.MSG", ".hidden.MSG", "pipe.MSG"}},
      {"Acct/.*", 0x0017, {".x.FLD", ".hidden.MSG"}},
  };
  for (const Case& c : cases) {
    Outcome o = Search(At(c.pattern), c.mask);
    EXPECT_EQ(o.first_rc, sys::NO_ERROR) << c.pattern << " mask 0x" << std::hex << c.mask;
    EXPECT_EQ(o.end_rc, sys::ERROR_NO_MORE_FILES) << c.pattern << " mask 0x" << std::hex << c.mask;
    EXPECT_EQ(NamesOf(o), c.expected) << c.pattern << " mask 0x" << std::hex << c.mask;
  }
}

TEST_F(DirSearchMasks, EntriesCarrySizeAndAttributes) {
  const std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> expected = {
      {"Inbox.FLD", {0, sys::FILE_DIRECTORY}},  // size not checked for directories
      {"Sent.fld", {0, sys::FILE_DIRECTORY}},
      {".x.FLD", {0, sys::FILE_DIRECTORY | sys::FILE_HIDDEN}},
      {"a.FLD", {3, 0}},
      {"readme", {7, 0}},
      {"1.MSG", {12345, 0}},
      {"ro.MSG", {2, sys::FILE_READONLY}},
      {".hidden.MSG", {1, sys::FILE_HIDDEN}},
      {"pipe.MSG", {0, sys::FILE_SYSTEM}},
  };
  Outcome o = Search(At("Acct/*"), 0x0017);
  ASSERT_EQ(o.entries.size(), expected.size());
  for (const Entry& e : o.entries) {
    auto it = expected.find(e.name);
    ASSERT_NE(it, expected.end()) << e.name;
    if ((it->second.second & sys::FILE_DIRECTORY) == 0) {
      EXPECT_EQ(e.size, it->second.first) << e.name;
    }
    EXPECT_EQ(e.attr & 0x37, it->second.second) << e.name;
  }
}

// A search for names only picks the same entries (links, a pipe and hidden
// names included) without their sizes and read-only bits.
TEST_F(DirSearchMasks, NamesOnlySelectsAsTheFullSearch) {
  ASSERT_EQ(::symlink("1.MSG", At("Acct/link.MSG").c_str()), 0);
  ASSERT_EQ(::symlink("Inbox.FLD", At("Acct/link.FLD").c_str()), 0);
  ASSERT_EQ(::symlink("none", At("Acct/dangling.MSG").c_str()), 0);
  const std::uint32_t masks[] = {0x0001, 0x0003, 0x0005, 0x0010, 0x0017, 0x1010, 0x1014};
  for (std::uint32_t mask : masks) {
    Outcome full = Search(At("Acct/*"), mask);
    Outcome quick = Search(At("Acct/*"), mask | sys::FIND_NAMES_ONLY);
    EXPECT_EQ(NamesOf(quick), NamesOf(full)) << "mask 0x" << std::hex << mask;
    std::map<std::string, std::uint32_t> kinds;
    for (const Entry& e : full.entries) kinds[e.name] = e.attr & 0x16;
    for (const Entry& e : quick.entries) {
      EXPECT_EQ(e.size, 0u) << e.name;
      EXPECT_EQ(e.attr & 0x37, kinds[e.name]) << e.name << " mask 0x" << std::hex << mask;
    }
  }
}

TEST_F(DirSearchMasks, NothingFoundAndMissingDirectories) {
  struct Case {
    const char* pattern;
    std::uint32_t mask;
    sys::ApiRet expected;
  };
  const Case cases[] = {
      {"Acct/*.ZIP", 0x0001, sys::ERROR_NO_MORE_FILES},
      {"Acct/*.MSG", 0x1010, sys::ERROR_NO_MORE_FILES},
      {"Acct/Inbox.FLD/*", 0x0017, sys::ERROR_NO_MORE_FILES},  // only "." and ".." in it
      {"Nodir/*.MSG", 0x0001, sys::ERROR_PATH_NOT_FOUND},
      {"Acct/Nodir/*", 0x1010, sys::ERROR_PATH_NOT_FOUND},
      {"Acct/readme/*", 0x0001, sys::ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    Outcome o = Search(At(c.pattern), c.mask);
    EXPECT_EQ(o.first_rc, c.expected) << c.pattern;
  }
}

TEST_F(DirSearchTest, RelativePatternSearchesTheCurrentDirectory) {
  MakeFile("Sub/one.MSG");
  MakeFile("Sub/two.msg");
  ASSERT_EQ(sys::SetCurrentDir(At("Sub")), sys::NO_ERROR);
  Outcome here = Search("*.MSG", 0x0001);
  ASSERT_EQ(sys::SetCurrentDir(root_), sys::NO_ERROR);
  Outcome below = Search("SUB\\*.MSG", 0x0001);
  EXPECT_EQ(NamesOf(here), (std::multiset<std::string>{"one.MSG", "two.msg"}));
  EXPECT_EQ(NamesOf(below), (std::multiset<std::string>{"one.MSG", "two.msg"}));
}

// A search reads the directory's kept listing, which the program's own
// creates, renames and removals keep true: a re-index lists its folder right
// after removing a working file, and must not see it.
TEST_F(DirSearchTest, SearchSeesTheProgramsOwnChanges) {
  MakeFile("F/old.MSG", 5);
  MakeFile("F/gone.MSG", 6);
  ASSERT_EQ(NamesOf(Search(At("F/*.*"), sys::FIND_NAMES_ONLY)), (std::multiset<std::string>{"old.MSG", "gone.MSG"}));
  sys::Handle h;
  ASSERT_EQ(sys::Open(At("F/new.MSG"), sys::Access::kReadWrite, sys::Share::kDenyReadWrite,
                      sys::OpenAction::kCreateOrReplace, h),
            sys::NO_ERROR);
  ASSERT_EQ(sys::Close(h), sys::NO_ERROR);
  ASSERT_EQ(sys::MakeDir(At("F/Sub.FLD")), sys::NO_ERROR);
  ASSERT_EQ(sys::Delete(At("F/GONE.MSG")), sys::NO_ERROR);
  ASSERT_EQ(sys::Move(At("F/old.MSG"), At("F/renamed.MSG")), sys::NO_ERROR);
  // What the program made is looked at, not taken from the listing.
  Outcome names = Search(At("F/*.*"), sys::FIND_NAMES_ONLY | sys::FILE_DIRECTORY);
  EXPECT_EQ(NamesOf(names), (std::multiset<std::string>{"new.MSG", "renamed.MSG", "Sub.FLD"}));
  for (const Entry& e : names.entries)
    EXPECT_EQ(e.attr, e.name == "Sub.FLD" ? sys::FILE_DIRECTORY : 0u) << e.name;
  EXPECT_EQ(NamesOf(Search(At("F/*.FLD"), 0x1000 | sys::FILE_DIRECTORY)), std::multiset<std::string>{"Sub.FLD"});
}

// The link question asked of a directory's listing gives IsLink's answers:
// the spelling given first, else the first other spelling, and a directory
// that cannot be read as spelt asked as IsLink asks.
TEST_F(DirSearchTest, ListedLinkAnswersAsIsLink) {
  MakeFile("F/FOLDER.INI", 3);
  MakeFile("F/target", 1);
  fs::create_symlink("target", At("F/folder.bag"));
  fs::create_symlink("nowhere", At("F/dangling"));
  fs::create_directories(At("F/Sub.FLD"));
  MakeFile("F/Dup", 1);
  fs::create_symlink("target", At("F/dup"));
  struct Case {
    const char* path;
    bool link;
  } cases[] = {
      {"F/FOLDER.INI", false}, {"F/folder.ini", false}, {"F/FOLDER.BAG", true}, {"F/folder.bag", true},
      {"F\\Folder.Bag", true}, {"F/Sub.FLD", false},  {"F/dangling", true},   {"F/none", false},
      {"F/Dup", false},        {"F/dup", true},         {"f/FOLDER.BAG", true}, {"f/FOLDER.INI", false},
      {"F/DUP", sys::IsLink(At("F/DUP"))},
  };
  for (bool listed : {false, true}) {
    sys::ForgetListings();
    // Asked of a listing read before the question, and of one read for it.
    if (listed) {
      ASSERT_EQ(NamesOf(Search(At("F/*"), 0x0017)).size(), 6u);  // a dangling link is no entry of a search
    }
    for (const Case& c : cases) {
      EXPECT_EQ(sys::IsListedLink(At(c.path)), c.link) << c.path << (listed ? ", listed before" : "");
      EXPECT_EQ(sys::IsLink(At(c.path)), c.link) << c.path;
    }
  }
}

// Discovery asks a folder's directory for its sub-folders, its own files'
// kinds and their spellings: one read answers them all, so what changes
// behind the program's back after it is seen by none of them until the
// listings are forgotten, and then by all.
TEST_F(DirSearchTest, OneReadAnswersTheSearchTheLinksAndTheSpellings) {
  MakeFile("F/FOLDER.INI", 3);
  MakeFile("F/FOLDER.BAG", 3);
  fs::create_directories(At("F/A.FLD"));
  auto ask = [&](std::multiset<std::string> subs, bool link, std::size_t spellings) {
    EXPECT_EQ(sys::IsListedLink(At("F/FOLDER.INI")), link);
    EXPECT_EQ(NamesOf(Search(At("F/*.FLD"), 0x1014 | sys::FIND_NAMES_ONLY)), subs);
    std::vector<std::vector<std::string>> found;
    ASSERT_EQ(sys::CaseVariants(At("F"), {"FOLDER.BAG"}, found), sys::NO_ERROR);
    EXPECT_EQ(found.at(0).size(), spellings);
  };
  ask({"A.FLD"}, false, 1);
  fs::create_directories(At("F/B.FLD"));
  MakeFile("F/folder.bag", 1);
  fs::remove(At("F/FOLDER.INI"));
  fs::create_symlink("FOLDER.BAG", At("F/FOLDER.INI"));
  ask({"A.FLD"}, false, 1);
  sys::ForgetListings();
  ask({"A.FLD", "B.FLD"}, true, 2);
}

// A listed directory is held to open its files by; once the program
// renames or removes it, its name means whatever directory is made under
// that name.
TEST_F(DirSearchTest, FilesOfAListedDirectoryFollowItsName) {
  auto content = [&](const std::string& rel) {
    std::string text;
    return sys::ReadWholeFile(At(rel), text) == sys::NO_ERROR ? text : std::string("(no file)");
  };
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    std::ofstream(At(rel), std::ios::binary) << text;
  };
  write("D/a.txt", "first");
  ASSERT_EQ(NamesOf(Search(At("D/*"), 0x0001)), std::multiset<std::string>{"a.txt"});
  ASSERT_EQ(content("D/a.txt"), "first");
  ASSERT_EQ(sys::Move(At("D"), At("E")), sys::NO_ERROR);
  write("D/a.txt", "second");
  EXPECT_EQ(content("D/a.txt"), "second");
  EXPECT_EQ(content("E/a.txt"), "first");

  ASSERT_EQ(NamesOf(Search(At("D/*"), 0x0001)), std::multiset<std::string>{"a.txt"});
  ASSERT_EQ(sys::Delete(At("D/a.txt")), sys::NO_ERROR);
  ASSERT_EQ(sys::RemoveDir(At("D")), sys::NO_ERROR);
  write("D/a.txt", "third");
  EXPECT_EQ(content("D/a.txt"), "third");
}

TEST_F(DirSearchTest, ThreeHundredEntriesComeInBatchesOf128) {
  std::map<std::string, std::uint32_t> sizes;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%03d.MSG", i);
    MakeFile(std::string("Folder/") + name, i % 37);
    sizes[name] = i % 37;
  }
  for (int i = 0; i < 10; ++i) MakeFile("Folder/other" + std::to_string(i) + ".TXT");
  fs::create_directories(At("Folder/dir.MSG"));

  Outcome o = Search(At("Folder/*.MSG"), 0x0001);
  EXPECT_EQ(o.first_rc, sys::NO_ERROR);
  EXPECT_EQ(o.counts, (std::vector<std::uint32_t>{128, 128, 44}));
  EXPECT_EQ(o.end_rc, sys::ERROR_NO_MORE_FILES);
  std::map<std::string, int> seen;
  for (const Entry& e : o.entries) {
    ++seen[e.name];
    auto it = sizes.find(e.name);
    ASSERT_NE(it, sizes.end()) << "unexpected entry " << e.name;
    EXPECT_EQ(e.size, it->second) << e.name;
  }
  EXPECT_EQ(seen.size(), 300u);
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name << " seen " << n << " times";
}

TEST_F(DirSearchTest, LongestNamesFitAsDocumented) {
  std::set<std::string> names;
  for (int i = 0; i < 130; ++i) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%03d", i);
    std::string name = prefix + std::string(252, 'n');
    ASSERT_EQ(name.size(), 255u);
    MakeFile("Long/" + name);
    names.insert(name);
  }
  // The search buffer, and one with room for exactly 128 records of
  // name length + 32 bytes.
  for (std::size_t buffer_size : {std::size_t{36864}, std::size_t{128 * (255 + 32)}}) {
    Outcome o = Search(At("Long/*"), 0x0001, 128, buffer_size);
    EXPECT_EQ(o.counts, (std::vector<std::uint32_t>{128, 2})) << "buffer of " << buffer_size << " bytes";
    EXPECT_EQ(o.end_rc, sys::ERROR_NO_MORE_FILES);
    std::set<std::string> got;
    for (const Entry& e : o.entries) got.insert(e.name);
    EXPECT_EQ(got, names) << "buffer of " << buffer_size << " bytes";
    EXPECT_EQ(o.entries.size(), names.size());
  }
}

TEST_F(DirSearchTest, SmallBufferLosesNoEntryBetweenCalls) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d.MSG", i);  // 7 characters
    MakeFile(std::string("Small/") + name);
    names.insert(name);
  }
  Outcome o = Search(At("Small/*.MSG"), 0x0001, 128, 3 * (7 + 32));
  EXPECT_EQ(o.counts, (std::vector<std::uint32_t>{3, 3, 3, 3, 3, 3, 2}));
  EXPECT_EQ(o.end_rc, sys::ERROR_NO_MORE_FILES);
  std::multiset<std::string> got = NamesOf(o);
  EXPECT_EQ(got, std::multiset<std::string>(names.begin(), names.end()));
}

// An entry larger than the whole buffer is reported, not dropped: the
// search stays open and a larger buffer gets it.
TEST_F(DirSearchTest, BufferTooSmallForOneEntryIsAnOverflow) {
  MakeFile("Tiny/a-rather-long-name.MSG");
  alignas(8) char small[40];
  alignas(8) char big[512];
  sys::SearchHandle h = 0;
  std::uint32_t count = 128;
  EXPECT_EQ(sys::FindFirst(At("Tiny/*.MSG"), 0x0001, h, small, sizeof small, count), sys::ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(count, 0u);
  count = 128;
  ASSERT_EQ(sys::FindNext(h, big, sizeof big, count), sys::NO_ERROR);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(reinterpret_cast<sys::FindBuf3*>(big)->achName, "a-rather-long-name.MSG");
  count = 128;
  EXPECT_EQ(sys::FindNext(h, big, sizeof big, count), sys::ERROR_NO_MORE_FILES);
  EXPECT_EQ(sys::FindClose(h), sys::NO_ERROR);
}

TEST_F(DirSearchTest, CountLimitsEachCall) {
  for (int i = 0; i < 10; ++i) MakeFile("Few/f" + std::to_string(i));
  Outcome o = Search(At("Few/*"), 0x0001, 4);
  EXPECT_EQ(o.counts, (std::vector<std::uint32_t>{4, 4, 2}));
  EXPECT_EQ(NamesOf(o).size(), 10u);
}

}  // namespace
