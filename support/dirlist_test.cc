#include "support/dirlist.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/other_holder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/platform/files.h"
#include "support/prgaxiom.h"
#include "support/queue.h"
#include "support/storage.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
  std::string name;
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t attr;
};

// Walks the list with Next, checking that every entry lies inside the block.
// Stops after one entry more than the count, so a runaway chain shows.
std::vector<Seen> Walk(DirListBlock* list) {
  std::vector<Seen> seen;
  const char* base = reinterpret_cast<const char*>(list);
  while (sys::FindBuf3* e = DirList::Next(list)) {
    std::ptrdiff_t at = reinterpret_cast<const char*>(e) - base;
    std::size_t length = e->cchName;
    if (at < static_cast<std::ptrdiff_t>(sizeof(DirListBlock)) ||
        static_cast<std::size_t>(at) + sys::kFindBufNameOffset + length + 1 > list->blockSize) {
      ADD_FAILURE() << "entry " << seen.size() << " at byte " << at << " lies outside the block of "
                    << list->blockSize;
      break;
    }
    seen.push_back({std::string(e->achName, length), e->oNextEntryOffset, e->cbFile, e->attrFile});
    if (seen.size() > DirList::Count(list)) {
      ADD_FAILURE() << "the walk goes past the count of " << DirList::Count(list);
      break;
    }
  }
  return seen;
}

std::vector<std::string> NamesOf(const std::vector<Seen>& seen) {
  std::vector<std::string> names;
  for (const Seen& s : seen) names.push_back(s.name);
  return names;
}

// The same search made directly, batch by batch as Build makes it: the
// order the file system reports, and where each batch ends.
std::vector<std::vector<std::string>> RawBatches(const std::string& pattern, std::uint32_t mask) {
  std::vector<std::vector<std::string>> batches;
  std::vector<char> buffer(36864);
  sys::SearchHandle h = 0;
  std::uint32_t count = 128;
  sys::ApiRet rc = sys::FindFirst(pattern, mask, h, buffer.data(), buffer.size(), count);
  if (rc != sys::NO_ERROR) return batches;
  while (rc == sys::NO_ERROR) {
    std::vector<std::string> batch;
    std::size_t pos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto* f = reinterpret_cast<const sys::FindBuf3*>(buffer.data() + pos);
      batch.emplace_back(f->achName, f->cchName);
      pos += f->oNextEntryOffset;
    }
    batches.push_back(batch);
    if (count < 128) break;
    count = 128;
    rc = sys::FindNext(h, buffer.data(), buffer.size(), count);
  }
  sys::FindClose(h);
  return batches;
}

// The modules below this one, started once per test program; the stack is
// emptied for every test.
void StartModules() {
  static bool started = false;
  if (started) return;
  started = true;
  QueueInit();
  PrgAxiomInit();
  StorageInit();
}

class DirListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartModules();
    DirListInit();
    saved_cwd_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "dirlist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ASSERT_LT(root_.size(), 200u) << "the slot-length tests need a short temporary directory";
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  void MakeFile(const std::string& rel, std::size_t size = 0) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    std::ofstream(At(rel), std::ios::binary) << std::string(size, 'x');
  }

  std::string root_;
  fs::path saved_cwd_;
};

// ---------------------------------------------------------------------------
// Build and the walk

TEST_F(DirListTest, NothingFoundIsNilNotAnEmptyList) {
  MakeFile("Acct/1.MSG");
  fs::create_directories(At("Acct/Empty.FLD"));
  struct Case {
    const char* pattern;
    std::uint16_t mask;
  };
  const Case cases[] = {
      {"Acct/*.ZIP", 0x0001},        // no name matches
      {"Acct/*.MSG", 0x1010},        // only files match the name
      {"Acct/Empty.FLD/*", 0x0001},  // nothing but . and ..
      {"Nodir/*.MSG", 0x0001},       // the search itself fails
  };
  for (const Case& c : cases) {
    DirListBlock* list = DirList::Build(At(c.pattern), c.mask);
    EXPECT_EQ(list, nullptr) << c.pattern << " mask 0x" << std::hex << c.mask;
    DirList::Delete(list);
  }
}

// Batches of 128 become one block whose entries chain end to end: the entry
// that ends a batch leads to the first of the next one.
TEST_F(DirListTest, BatchesJoinIntoOneChain) {
  struct Case {
    const char* what;
    int files;
    std::function<std::string(int)> name;
    const char* pattern;
    std::vector<std::size_t> batches;
    std::uint32_t last_rc;  // after a full batch, of the call that found nothing more
  };
  const Case cases[] = {
      {"exactly 128", 128, [](int i) { return "m" + std::to_string(i) + ".MSG"; }, "*.MSG", {128},
       sys::ERROR_NO_MORE_FILES},
      {"300 of varying length", 300,
       [](int i) { return "m" + std::to_string(i) + std::string(i % 7, 'x') + ".MSG"; }, "*.MSG", {128, 128, 44}, 0},
      {"255-character names", 130,
       [](int i) {
         char prefix[8];
         std::snprintf(prefix, sizeof prefix, "%03d", i);
         return prefix + std::string(252, 'n');
       },
       "*nnn", {128, 2}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = "D" + std::to_string(n++);
    std::map<std::string, std::uint32_t> made;  // name and size
    for (int i = 0; i < c.files; ++i) {
      MakeFile(dir + "/" + c.name(i), i % 13);
      made[c.name(i)] = i % 13;
    }
    MakeFile(dir + "/other.TXT");  // matches no pattern
    std::string pattern = At(dir + "/" + c.pattern);

    std::vector<std::vector<std::string>> raw = RawBatches(pattern, 0x0001);
    std::vector<std::size_t> sizes;
    std::vector<std::string> expected;
    for (const auto& b : raw) {
      sizes.push_back(b.size());
      expected.insert(expected.end(), b.begin(), b.end());
    }
    ASSERT_EQ(sizes, c.batches) << "the platform's batches";

    DirListBlock* list = DirList::Build(pattern, 0x0001);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(DirList::Count(list), static_cast<std::uint32_t>(c.files));
    EXPECT_EQ(list->lastRc, c.last_rc);
    EXPECT_EQ(sys::FindClose(list->searchHandle), sys::ERROR_NO_MORE_FILES) << "the search is still open";

    std::vector<Seen> seen = Walk(list);
    EXPECT_EQ(DirList::Next(list), nullptr);
    EXPECT_EQ(NamesOf(seen), expected) << "the entries in the order of the search";

    // Every record takes its name length + 32 bytes, so every offset but the
    // last is that length, at the ends of batches too.
    std::size_t bytes = sizeof(DirListBlock);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const Seen& s = seen[i];
      std::uint32_t own = static_cast<std::uint32_t>(s.name.size()) + 32;
      bytes += own;
      if (i + 1 == seen.size()) {
        EXPECT_EQ(s.offset, 0u) << "the last entry, " << s.name;
      } else {
        EXPECT_EQ(s.offset, own) << "entry " << i << ((i + 1) % 128 == 0 ? ", the end of a batch: " : ": ")
                                 << s.name;
      }
      auto it = made.find(s.name);
      ASSERT_NE(it, made.end()) << "unexpected entry " << s.name;
      EXPECT_EQ(s.size, it->second) << s.name;
      made.erase(it);
    }
    for (const auto& [name, size] : made) ADD_FAILURE() << name << " is missing from the list";
    EXPECT_EQ(list->blockSize, bytes);
    if (c.files > 128) {
      ASSERT_GT(seen.size(), 128u);
      EXPECT_EQ(seen[127].name, raw[0].back());
      EXPECT_EQ(seen[128].name, raw[1].front()) << "the end of the first batch leads to the second";
    }
    if (c.name(0).size() == 255) {
      EXPECT_EQ(seen[127].offset, 287u);
    }
    DirList::Delete(list);
  }
}

// Lists made one after another, large and small, found and not, and after
// the module starts again, each hold exactly their own directory's
// entries: nothing of an earlier list's batches is carried into a later
// one.
TEST_F(DirListTest, ListsOneAfterAnotherHoldOnlyTheirOwnEntries) {
  std::set<std::string> many, few = {"a.MSG", "b.MSG"};
  for (int i = 0; i < 300; ++i) many.insert("m" + std::to_string(i) + ".MSG");
  for (const std::string& n : many) MakeFile("Many/" + n);
  for (const std::string& n : few) MakeFile("Few/" + n);
  fs::create_directories(At("None"));
  struct Case {
    const char* pattern;
    const std::set<std::string>* expected;  // null: no list
  } cases[] = {{"Many/*.MSG", &many}, {"Few/*.MSG", &few}, {"None/*", nullptr},
               {"Few/*.MSG", &few},   {"Many/*.MSG", &many}, {"Few/*.MSG", &few}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      DirListBlock* list = DirList::Build(At(c.pattern), 0x0001);
      if (c.expected == nullptr) {
        EXPECT_EQ(list, nullptr) << c.pattern;
        continue;
      }
      ASSERT_NE(list, nullptr) << c.pattern;
      std::vector<std::string> names = NamesOf(Walk(list));
      EXPECT_EQ(DirList::Count(list), c.expected->size()) << c.pattern;
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), *c.expected) << c.pattern;
      EXPECT_EQ(names.size(), c.expected->size()) << c.pattern;
      DirList::Delete(list);
    }
    DirListInit();  // as a second run of the program starts it
  }
}

TEST_F(DirListTest, ResetAfterACompleteWalkStartsAgain) {
  for (const char* name : {"a.MSG", "b.MSG", "c.MSG"}) MakeFile(std::string("F/") + name);
  DirListBlock* list = DirList::Build(At("F/*.MSG"), 0x0001);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> first = NamesOf(Walk(list));
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(DirList::Next(list), nullptr) << "the cursor stays at the end";
  DirList::Reset(list);
  EXPECT_EQ(NamesOf(Walk(list)), first);
  EXPECT_EQ(DirList::Count(list), 3u);
  DirList::Delete(list);
}

// The account and folder searches: directories only, whatever case the
// pattern's directory is written in.
TEST_F(DirListTest, MaskSelectsDirectoriesOrFiles) {
  fs::create_directories(At("Acct/Inbox.FLD"));
  fs::create_directories(At("Acct/sent.fld"));
  fs::create_directories(At("Acct/Other"));
  MakeFile("Acct/a.FLD", 5);
  MakeFile("Acct/readme");
  struct Case {
    const char* pattern;
    std::uint16_t mask;
    std::set<std::string> expected;
    std::uint32_t attr;
  };
  const Case cases[] = {
      {"ACCT/*.FLD", 0x1010, {"Inbox.FLD", "sent.fld"}, sys::FILE_DIRECTORY},
      {"acct\\*.fld", 0x1010, {"Inbox.FLD", "sent.fld"}, sys::FILE_DIRECTORY},
      {"Acct/*", 0x0001, {"a.FLD", "readme"}, 0},
  };
  for (const Case& c : cases) {
    DirListBlock* list = DirList::Build(At(c.pattern), c.mask);
    ASSERT_NE(list, nullptr) << c.pattern;
    std::set<std::string> got;
    for (const Seen& s : Walk(list)) {
      got.insert(s.name);
      EXPECT_EQ(s.attr & sys::FILE_DIRECTORY, c.attr) << c.pattern << ": " << s.name;
    }
    EXPECT_EQ(got, c.expected) << c.pattern << " mask 0x" << std::hex << c.mask;
    DirList::Delete(list);
  }
}

// A list larger than the allocator's largest chunk (524,288 bytes) still
// comes as one block: 1,827 records of 287 bytes do not fit a chunk.
TEST_F(DirListTest, ListBeyondTheLargestChunk) {
  std::set<std::string> names;
  for (int i = 0; i < 1827; ++i) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04d", i);
    names.insert(prefix + std::string(251, 'n'));
    MakeFile("Big/" + (prefix + std::string(251, 'n')));
  }
  ASSERT_GT(sizeof(DirListBlock) + 1827 * 287, kLargestChunk);
  DirListBlock* list = DirList::Build(At("Big/*"), 0x0001);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(DirList::Count(list), 1827u);
  std::set<std::string> walked;
  for (const Seen& e : Walk(list)) walked.insert(e.name);
  EXPECT_EQ(walked, names);
  DirList::Delete(list);
}

// ---------------------------------------------------------------------------
// FileInUse

TEST_F(DirListTest, FileInUseOfFilesNobodyHolds) {
  MakeFile("Base/QUILLO.EXE", 10);
  fs::create_directories(At("Base/Home.ACT"));
  struct Case {
    const char* name;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"Base/QUILLO.EXE", DirList::kFree},
      {"base\\quillo.exe", DirList::kFree},  // any spelling of the name
      {"Base/MISSING.EXE", DirList::kNotFound},
      {"Base/Home.ACT", DirList::kAccessDenied},  // a directory is no file to open
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirList::FileInUse(At(c.name)), c.expected) << c.name;
    // The file was closed again: an exclusive opener gets it.
    if (c.expected == DirList::kFree) {
      sys::Handle h;
      EXPECT_EQ(sys::Open(At(c.name), sys::Access::kReadWrite, sys::Share::kDenyReadWrite,
                          sys::OpenAction::kOpenExisting, h),
                sys::NO_ERROR)
          << c.name << " was left open";
      sys::Close(h);
    }
  }
}

TEST_F(DirListTest, FileInUseWhileThisProcessHoldsTheFile) {
  MakeFile("QUILLO.EXE");
  for (sys::Share share : {sys::Share::kDenyNone, sys::Share::kDenyReadWrite}) {
    sys::Handle h;
    ASSERT_EQ(sys::Open(At("QUILLO.EXE"), sys::Access::kRead, share, sys::OpenAction::kOpenExisting, h),
              sys::NO_ERROR);
    EXPECT_EQ(DirList::FileInUse(At("QUILLO.EXE")), DirList::kInUse);
    sys::Close(h);
  }
  EXPECT_EQ(DirList::FileInUse(At("QUILLO.EXE")), DirList::kFree);
}

TEST_F(DirListTest, FileInUseWhileAnotherProcessHoldsTheFile) {
  MakeFile("QUILLO.EXE");
  std::string path = At("QUILLO.EXE");
  OtherHolder other(path);
  EXPECT_TRUE(other.locked()) << "the child could not lock the file";
  EXPECT_EQ(DirList::FileInUse(path), DirList::kInUse);
  other.Release();
  EXPECT_EQ(DirList::FileInUse(path), DirList::kFree) << "once the other process ended";
}

// Run as an ordinary user (tests usually run as root, who reads anything).
TEST_F(DirListTest, FileInUseOfAFileTheUserMayNotRead) {
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  MakeFile("secret.MSG");
  MakeFile("public.MSG");
  ASSERT_EQ(::chmod(At("secret.MSG").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(At("public.MSG").c_str(), 0644), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(At("secret.MSG").c_str(), 0), 0);
  }
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {{"secret.MSG", DirList::kAccessDenied}, {"public.MSG", DirList::kFree}};
  for (const Case& c : cases) {
    std::string path = At(c.name);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(255);
      ::_exit(static_cast<int>(DirList::FileInUse(path)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    ASSERT_NE(WEXITSTATUS(status), 255) << "could not become user 65534";
    EXPECT_EQ(WEXITSTATUS(status), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The directory stack

TEST_F(DirListTest, PopDirReturnsToTheDirectoryBeforePushDir) {
  fs::create_directories(At("Start/Sub/Deeper"));
  fs::create_directories(At("Other"));
  const std::string start = At("Start");
  struct Case {
    std::string pushed;
    std::string lands_in;
  };
  const std::vector<Case> cases = {
      {"Sub", At("Start/Sub")},
      {"sub\\DEEPER", At("Start/Sub/Deeper")},
      {"../Other", At("Other")},
      {At("Other"), At("Other")},
      {".", start},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    fs::current_path(start);
    DirList::PushDir(c.pushed);
    EXPECT_EQ(fs::current_path(), fs::path(c.lands_in)) << "PushDir " << c.pushed;
    DirList::PopDir();
    EXPECT_EQ(fs::current_path(), fs::path(start)) << "PopDir after PushDir " << c.pushed;
  }
}

TEST_F(DirListTest, FiveLevelsComeBackInReverseOrder) {
  fs::create_directories(At("1/2/3/4/5"));
  fs::current_path(root_);
  std::vector<fs::path> before;
  for (const char* level : {"1", "2", "3", "4", "5"}) {
    before.push_back(fs::current_path());
    DirList::PushDir(level);
  }
  EXPECT_EQ(fs::current_path(), fs::path(At("1/2/3/4/5")));
  while (!before.empty()) {
    DirList::PopDir();
    EXPECT_EQ(fs::current_path(), before.back());
    before.pop_back();
  }
}

using DirListDeathTest = DirListTest;

// A slot holds 256 characters: a current directory of exactly that length is
// saved whole. Run apart, since a refusal would end the test program.
TEST_F(DirListDeathTest, CurrentDirectoryOfTheSlotsFullLength) {
  std::string full = root_ + "/" + std::string(256 - root_.size() - 1, 'd');
  ASSERT_EQ(full.size(), 256u);
  fs::create_directories(full + "/Sub");
  fs::current_path(full);
  EXPECT_EXIT(
      {
        DirList::PushDir("Sub");
        DirList::PopDir();
        std::exit(fs::current_path() == fs::path(full) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DirListDeathTest, StackFailuresEndTheProgramWithCode26) {
  fs::create_directories(At("Gone"));
  std::string too_long = root_ + "/" + std::string(257 - root_.size() - 1, 'd');
  ASSERT_EQ(too_long.size(), 257u);
  fs::create_directories(too_long);
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  const Case cases[] = {
      {[] {
         for (int i = 0; i < 6; ++i) DirList::PushDir(".");
       },
       "Directory Stack OverFlow."},
      {[] { DirList::PopDir(); }, "Directory Stack Underflow."},
      {[] { DirList::PushDir("Nodir"); }, "Unable to set new dir."},
      {[&] {
         fs::current_path(too_long);
         DirList::PushDir(root_);
       },
       "Unable to stack current dir."},
      {[&] {
         fs::current_path(At("Gone"));
         DirList::PushDir(root_);
         fs::remove(At("Gone"));
         DirList::PopDir();
       },
       "Unable to set popped dir."},
  };
  for (const Case& c : cases) {
    fs::current_path(root_);
    testing::internal::CaptureStdout();
    EXPECT_EXIT(c.run(), testing::ExitedWithCode(26), "") << c.message;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.message) + "\n");
  }
}

}  // namespace
