/*
 * Checks the sys file layer against real files in a temporary directory: case-ignoring path
 * look-up, kept directory listings, error numbers, share modes, renames and the current directory.
 * The fixtures build on TempDirTest, which makes a fresh root and forgets old listings before a
 * test's files are written. Tests then act through sys calls and compare the outcome with what
 * plain system and standard library calls see, so the layer is not judged by its own answers. The
 * layer keeps state for the whole process, so a change made outside it may stay unseen until
 * ForgetListings or ExecPgm. Cases that need lower privileges run in a forked child, whose exit
 * status carries the result back.
 */
#include "support/platform/files.h"
#include "support/platform/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/other_holder.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards; the current directory is
// put back too, for the tests that move it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    // Saved before anything can move the process, since TearDown needs an absolute path to return
    // to.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    std::string tmpl = (fs::temp_directory_path() / "platform-files-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, so it needs the string's own
    // writable buffer, and tmpl holds the real name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    char real[PATH_MAX];
    // getcwd reports a path without symbolic links, so root_ must be free of them too. Otherwise
    // the current-directory tests would compare two spellings of one place wherever the temporary
    // directory is reached through a link.
    ASSERT_NE(::realpath(tmpl.c_str(), real), nullptr);
    root_ = real;
    // Others may pass through, so a child that drops to another user
    // meets file permissions rather than a closed temporary directory.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    // The tests change directories behind the layer's back.
    sys::ForgetListings();
  }
  void TearDown() override {
    // Leaves the test directory before it is removed, so the next test does not start in a
    // directory that no longer exists.
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    std::error_code ec;
    // The overload with an error code does not throw, and the code is not looked at: a directory
    // that cannot be removed does not fail the test.
    fs::remove_all(root_, ec);
  }

  // Joins without any clean-up, so backslashes and odd case in `rel` reach the layer untouched. An
  // empty `rel` gives the root with a trailing slash, which Names("") relies on.
  std::string At(const std::string& rel) const { return root_ + "/" + rel; }

  void MakeDir(const std::string& rel) { fs::create_directories(At(rel)); }
  // Writes with the standard library, so the layer is not told of the new file. Missing parent
  // directories are made on the way, and an existing file is overwritten.
  void MakeFile(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the content is
    // written out before the mode can become read-only.
    std::ofstream(At(rel), std::ios::binary) << content;
    // Set explicitly because the umask may take bits away from the mode a file is created with.
    ASSERT_EQ(::chmod(At(rel).c_str(), mode), 0);
  }
  // A file that cannot be opened gives an empty string, so a match with non-empty text also proves
  // that the file exists under exactly this spelling.
  std::string Content(const std::string& rel) const {
    std::ifstream in(At(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool OnDisk(const std::string& rel) const {
    struct stat st;
    // lstat looks at the name itself and does not follow a link, so a dangling link would count as
    // present.
    return ::lstat(At(rel).c_str(), &st) == 0;
  }
  // Returns the spellings as they are on disk. A set is used because directory iteration has no
  // defined order; a missing directory throws.
  std::set<std::string> Names(const std::string& rel) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(At(rel))) names.insert(e.path().filename().string());
    return names;
  }

  std::string root_;

 private:
  std::string saved_cwd_;
};

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Runs `body` in a forked child; its result is the child's exit status.
// With `as_nobody` the child first drops to uid/gid 65534, so file
// permissions apply even when the tests run as root. 255 = could not drop.
template <class Body>
int InChild(bool as_nobody, Body body) {
  // The child works on a copy of the parent's memory, so whatever `body` does to captured
  // variables or to the layer's state is lost when it ends. Only the low 8 bits of its result come
  // back.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because a process that has given up root may no longer change its
    // group. Both branches leave through _exit, which skips exit handlers and does not write out
    // buffers copied from the parent.
    if (as_nobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(255);
    ::_exit(body() & 0xFF);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal maps above the range of exit statuses, so it cannot pass for a result:
  // signal 11 gives 267, while a normal exit gives 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

// ---------------------------------------------------------------------------
// Case-ignoring path resolution

class PathsResolve : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    MakeFile("Mail/Home.ACT/Inbox.fld/folder.bag", "old index");
    MakeFile("Mail/Dup", "upper");
    // Needs a file system that tells case apart; on one that does not, this would overwrite Dup
    // instead of adding a second file.
    MakeFile("Mail/dup", "lower");
  }
};

TEST_F(PathsResolve, FindsTheOnDiskSpelling) {
  struct Case {
    const char* asked;  // below the test directory
    const char* expected;
  };
  // Each component is looked up in the directory found so far. In the last case "mail" becomes
  // "Mail", but "Gone" is not there, so nothing below it can be looked up and INBOX.FLD and
  // folder.BAG stay as given.
  const Case cases[] = {
      {"Mail/Home.ACT/Inbox.fld/folder.bag", "Mail/Home.ACT/Inbox.fld/folder.bag"},
      {"Mail\\Home.ACT\\Inbox.fld\\folder.bag", "Mail/Home.ACT/Inbox.fld/folder.bag"},
      {"MAIL\\HOME.ACT\\INBOX.FLD\\FOLDER.BAG", "Mail/Home.ACT/Inbox.fld/folder.bag"},
      {"mail/home.act/inbox.fld/folder.bag", "Mail/Home.ACT/Inbox.fld/folder.bag"},
      {"mAiL\\Home.act/INBOX.fld\\Folder.Bag", "Mail/Home.ACT/Inbox.fld/folder.bag"},
      {"MAIL/HOME.ACT", "Mail/Home.ACT"},
      // Two case variants: the exact spelling wins.
      {"mail/Dup", "Mail/Dup"},
      {"MAIL\\dup", "Mail/dup"},
      // What does not exist keeps the spelling given, from there on.
      {"MAIL/HOME.ACT/NEW.FLD", "Mail/Home.ACT/NEW.FLD"},
      {"mail/home.act/inbox.fld/New.Bag", "Mail/Home.ACT/Inbox.fld/New.Bag"},
      {"mail/Gone/INBOX.FLD/folder.BAG", "Mail/Gone/INBOX.FLD/folder.BAG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::ResolvePath(root_ + "/" + c.asked), root_ + "/" + c.expected) << "asked for " << c.asked;
    // The root is absolute, so here even the leading separator is a backslash. The expected result
    // has forward slashes only: separators are translated in the result as well as understood in
    // the input.
    EXPECT_EQ(sys::ResolvePath(Backslashed(root_) + "\\" + c.asked), root_ + "/" + c.expected)
        << "asked for " << c.asked << " with '\\' throughout";
  }
}

TEST_F(PathsResolve, RelativePathsResolveFromTheCurrentDirectory) {
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  // The result stays relative; it is not completed with the current directory.
  EXPECT_EQ(sys::ResolvePath("MAIL\\HOME.ACT\\INBOX.FLD\\FOLDER.BAG"), "Mail/Home.ACT/Inbox.fld/folder.bag");
  EXPECT_EQ(sys::ResolvePath("mail/new.txt"), "Mail/new.txt");
}

TEST_F(PathsResolve, NewFileLandsInTheExistingCaseVariantDirectory) {
  sys::Handle h;
  ASSERT_EQ(sys::Open(At("MAIL/HOME.ACT/New.Txt"), sys::Access::kReadWrite, sys::Share::kDenyReadWrite,
                      sys::OpenAction::kCreateOrReplace, h),
            sys::NO_ERROR);
  std::size_t done;
  EXPECT_EQ(sys::Write(h, "abc", 3, done), sys::NO_ERROR);
  EXPECT_EQ(sys::Close(h), sys::NO_ERROR);
  // Names reads the directory itself, so a stray "MAIL" beside "Mail" would show up here.
  EXPECT_EQ(Names(""), std::set<std::string>{"Mail"}) << "no second spelling of the directory";
  EXPECT_EQ(Names("Mail/Home.ACT"), (std::set<std::string>{"Inbox.fld", "New.Txt"}));
  EXPECT_EQ(Content("Mail/Home.ACT/New.Txt"), "abc");
}

TEST_F(PathsResolve, CreatingAnExistingFileInAnotherCaseEmptiesThatFile) {
  sys::Handle h;
  ASSERT_EQ(sys::Open(At("Mail/Home.ACT/Inbox.fld/FOLDER.BAG"), sys::Access::kReadWrite, sys::Share::kDenyReadWrite,
                      sys::OpenAction::kCreateOrReplace, h),
            sys::NO_ERROR);
  // Starts at a value the call should not give, so the 0 checked below must have been stored by
  // FileSize. The size is taken before the write, to show that the open itself emptied the file.
  std::uint64_t size = 99;
  EXPECT_EQ(sys::FileSize(h, size), sys::NO_ERROR);
  EXPECT_EQ(size, 0u);
  std::size_t done;
  EXPECT_EQ(sys::Write(h, "new", 3, done), sys::NO_ERROR);
  EXPECT_EQ(sys::Close(h), sys::NO_ERROR);
  EXPECT_EQ(Names("Mail/Home.ACT/Inbox.fld"), std::set<std::string>{"folder.bag"});
  EXPECT_EQ(Content("Mail/Home.ACT/Inbox.fld/folder.bag"), "new");
}

TEST_F(PathsResolve, OpenOrCreateKeepsTheContentOfACaseVariant) {
  sys::Handle h;
  ASSERT_EQ(sys::Open(At("mail/home.act/inbox.fld/Folder.Bag"), sys::Access::kRead, sys::Share::kDenyNone,
                      sys::OpenAction::kOpenOrCreate, h),
            sys::NO_ERROR);
  char buf[32];
  std::size_t done = 0;
  EXPECT_EQ(sys::Read(h, buf, sizeof buf, done), sys::NO_ERROR);
  // Built from the count returned, since Read does not have to end the buffer with a zero.
  EXPECT_EQ(std::string(buf, done), "old index");
  EXPECT_EQ(sys::Close(h), sys::NO_ERROR);
  EXPECT_EQ(Names("Mail/Home.ACT/Inbox.fld"), std::set<std::string>{"folder.bag"});
}

// A directory's listing is kept between look-ups; what this program does to
// the directory keeps it true, and what others do is seen once it is
// forgotten (ExecPgm forgets it by itself).
// A kept listing answers its first few look-ups by walking its names and
// the later ones from a table: each test runs both ways, the second after
// enough look-ups in each directory to build the tables.
class KeptListing : public PathsResolve, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The files are made before the first look-up and after the listings were forgotten, so the
    // listings read later include them.
    PathsResolve::SetUp();
    if (!GetParam()) return;
    for (const char* dir : {"Mail/", "Mail/Home.ACT/Inbox.fld/"})
      for (int i = 0; i < 12; ++i) {
        // No file is called NONE, so the path comes back unchanged. A miss counts as a look-up
        // without changing anything in the directory.
        ASSERT_EQ(sys::ResolvePath(At(dir) + "NONE"), At(dir) + "NONE");
      }
  }
};

// The parameter becomes a readable suffix of the test name, Walked for false and Hashed for true.
INSTANTIATE_TEST_SUITE_P(LookUps, KeptListing, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Hashed" : "Walked"; });

TEST_P(KeptListing, FollowsTheProgramsOwnChanges) {
  const std::string fld = "Mail/Home.ACT/Inbox.fld/";
  auto resolved = [&](const std::string& name) { return sys::ResolvePath(At(fld + name)); };
  // This miss matters: it makes the layer read the listing before the file exists. Without it, a
  // later look-up could read the directory afresh and pass even if the layer failed to record its
  // own changes.
  ASSERT_EQ(resolved("NEW.TXT"), At(fld + "NEW.TXT"));  // listed now, and not there

  sys::Handle h;
  ASSERT_EQ(sys::Open(At(fld + "new.txt"), sys::Access::kReadWrite, sys::Share::kDenyReadWrite,
                      sys::OpenAction::kCreateOrReplace, h),
            sys::NO_ERROR);
  ASSERT_EQ(sys::Close(h), sys::NO_ERROR);
  EXPECT_EQ(resolved("NEW.TXT"), At(fld + "new.txt")) << "a created file";

  ASSERT_EQ(sys::Move(At(fld + "new.txt"), At(fld + "moved.txt")), sys::NO_ERROR);
  // Both names are checked, since a rename has to take one name out of the listing and put another
  // in. A name that is gone resolves to the spelling asked for.
  EXPECT_EQ(resolved("NEW.TXT"), At(fld + "NEW.TXT")) << "a renamed file's old name";
  EXPECT_EQ(resolved("MOVED.TXT"), At(fld + "moved.txt")) << "its new name";

  ASSERT_EQ(sys::CopyFile(At(fld + "moved.txt"), At(fld + "copy.txt")), sys::NO_ERROR);
  EXPECT_EQ(resolved("COPY.TXT"), At(fld + "copy.txt")) << "a copy";
  ASSERT_EQ(sys::Delete(At(fld + "COPY.TXT")), sys::NO_ERROR);
  EXPECT_EQ(resolved("COPY.TXT"), At(fld + "COPY.TXT")) << "a deleted file";
  // Compares the disk itself, so that a right answer from the listing cannot hide a file left
  // behind or missing.
  EXPECT_EQ(Names(fld), (std::set<std::string>{"folder.bag", "moved.txt"}));

  ASSERT_EQ(sys::MakeDir(At(fld + "sub")), sys::NO_ERROR);
  // X does not exist and keeps its spelling either way, so the result depends only on whether SUB
  // is found as sub.
  EXPECT_EQ(sys::ResolvePath(At(fld + "SUB/X")), At(fld + "sub/X")) << "a made directory";
  ASSERT_EQ(sys::RemoveDir(At(fld + "sub")), sys::NO_ERROR);
  EXPECT_EQ(sys::ResolvePath(At(fld + "SUB/X")), At(fld + "SUB/X")) << "a removed directory";

  // Made behind the layer's back: not seen until the listing is forgotten.
  MakeFile(fld + "Late.txt", "");
  // The outdated answer is the expected one here; it shows that the listing was really kept and
  // not read again.
  EXPECT_EQ(resolved("LATE.TXT"), At(fld + "LATE.TXT"));
  sys::ForgetListings();
  EXPECT_EQ(resolved("LATE.TXT"), At(fld + "Late.txt"));

  // By another program.
  std::uint32_t code = 99;
  // With -c, the shell takes the argument after the script as $0, so the path is passed as data
  // and needs no quoting inside the script. No ForgetListings follows, because ExecPgm is expected
  // to do that itself.
  ASSERT_EQ(sys::ExecPgm("/bin/sh", {"-c", "touch \"$0\"", At(fld + "Other.txt")}, code), sys::NO_ERROR);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(resolved("OTHER.TXT"), At(fld + "Other.txt"));
}

TEST_P(KeptListing, KeepsEveryCaseVariant) {
  // Mail holds Dup and dup, and the look-up takes either; once that one is
  // gone, the other is still found.
  std::string first = sys::ResolvePath(At("Mail/DUP"));
  // Neither variant matches DUP exactly, and which of the two is taken is left open, so the rest
  // of the test works from the one returned.
  ASSERT_TRUE(first == At("Mail/Dup") || first == At("Mail/dup")) << first;
  ASSERT_EQ(sys::Delete(first), sys::NO_ERROR);
  std::string other = first == At("Mail/Dup") ? At("Mail/dup") : At("Mail/Dup");
  // Fails if the listing keeps one entry per name regardless of case, or drops both variants when
  // one is deleted.
  EXPECT_EQ(sys::ResolvePath(At("Mail/DUP")), other);
  ASSERT_EQ(sys::Delete(other), sys::NO_ERROR);
  EXPECT_EQ(sys::ResolvePath(At("Mail/DUP")), At("Mail/DUP"));
}

// Files opened one after the other in a directory are opened relative to
// it, held open; a rename or removal of the directory by the program lets
// go of it, so the name means the new directory of that name.
TEST_F(PathsResolve, OpensInAHeldDirectoryFollowItsName) {
  // Opens, reads and closes in one go, so no file handle stays open across the renames and
  // removals below. Any failure to open is reported as "(no file)".
  auto content = [&](const std::string& rel) {
    sys::Handle h;
    if (sys::Open(At(rel), sys::Access::kRead, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting, h) !=
        sys::NO_ERROR)
      return std::string("(no file)");
    char buf[64];
    std::size_t done = 0;
    EXPECT_EQ(sys::ReadOnce(h, buf, sizeof buf, done), sys::NO_ERROR);
    sys::Close(h);
    return std::string(buf, done);
  };
  MakeFile("Held/a.txt", "first a");
  MakeFile("Held/b.txt", "first b");
  ASSERT_EQ(content("Held/a.txt"), "first a");
  ASSERT_EQ(content("Held/b.txt"), "first b");  // now held
  ASSERT_EQ(content("Held/A.TXT"), "first a");  // a spelling found by look-up

  ASSERT_EQ(sys::Move(At("Held"), At("Moved")), sys::NO_ERROR);
  // A directory still held from before the move would lead to the file now under Moved and give
  // "first a".
  EXPECT_EQ(content("Held/a.txt"), "(no file)");
  MakeFile("Held/a.txt", "second a");
  EXPECT_EQ(content("Held/a.txt"), "second a");
  // Asked twice, because the second open in a row in a directory may go through the held directory
  // where the first went by the full path.
  EXPECT_EQ(content("Held/a.txt"), "second a");
  EXPECT_EQ(content("Moved/b.txt"), "first b");

  // Empties the directory so that it can be removed.
  ASSERT_EQ(sys::Delete(At("Held/a.txt")), sys::NO_ERROR);
  ASSERT_EQ(sys::RemoveDir(At("Held")), sys::NO_ERROR);
  MakeFile("Held/a.txt", "third a");
  EXPECT_EQ(content("Held/a.txt"), "third a");

  // Replaced behind the program's back: seen once the listings are forgotten.
  EXPECT_EQ(content("Held/a.txt"), "third a");
  // Renamed without the layer, which may still hold the old directory; that one, now called Gone,
  // still contains "third a".
  fs::rename(At("Held"), At("Gone"));
  MakeFile("Held/a.txt", "fourth a");
  sys::ForgetListings();
  EXPECT_EQ(content("Held/a.txt"), "fourth a");
}

TEST_F(PathsResolve, KeptListingsOfManyDirectoriesStayApart) {
  // More directories than are kept, each with a file of its own: every
  // look-up finds its own directory's file, whichever listing was dropped.
  for (int i = 0; i < 9; ++i) MakeFile("Many/d" + std::to_string(i) + "/File" + std::to_string(i), "");
  // Going round several times returns to directories whose listings were dropped in the meantime
  // to make room for others.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 9; ++i) {
      std::string d = "Many/d" + std::to_string(i) + "/";
      EXPECT_EQ(sys::ResolvePath(At(d + "FILE" + std::to_string(i))), At(d + "File" + std::to_string(i)));
      // The name belongs to the next directory: in d0, FILE1 must stay FILE1 although d1 has
      // File1. An answer from the wrong listing would give "File1". For i = 8, no directory has
      // FILE9.
      EXPECT_EQ(sys::ResolvePath(At(d + "FILE" + std::to_string(i + 1))), At(d + "FILE" + std::to_string(i + 1)));
    }
}

// ---------------------------------------------------------------------------
// Error numbers

class FilesErrors : public TempDirTest {};

TEST_F(FilesErrors, OpenReportsTheSystemsNumbers) {
  MakeFile("Dir/file.txt", "text");
  MakeFile("Dir/readonly.txt", "text", 0444);
  struct Case {
    const char* what;
    const char* path;
    sys::Access access;
    sys::OpenAction action;
    bool as_nobody;  // in a child running as uid/gid 65534
    sys::ApiRet expected;
  };
  // The last number is the expected result: 2 when only the final name is missing, 3 when
  // something before it is missing or is not a directory, 5 when the target is a directory or
  // permission is refused, and 0 for success.
  const Case cases[] = {
      {"missing file in an existing dir", "Dir/none.txt", sys::Access::kRead, sys::OpenAction::kOpenExisting, false, 2},
      {"missing file, case-variant dir", "DIR/none.txt", sys::Access::kRead, sys::OpenAction::kOpenExisting, false, 2},
      {"missing dir on the way", "Nodir/file.txt", sys::Access::kRead, sys::OpenAction::kOpenExisting, false, 3},
      {"creating in a missing dir", "Nodir/file.txt", sys::Access::kReadWrite, sys::OpenAction::kCreateOrReplace,
       false, 3},
      {"missing dirs deeper", "Nodir/sub/file.txt", sys::Access::kRead, sys::OpenAction::kOpenExisting, false, 3},
      {"a file used as a dir", "Dir/file.txt/x", sys::Access::kRead, sys::OpenAction::kOpenExisting, false, 3},
      {"a directory for reading", "Dir", sys::Access::kRead, sys::OpenAction::kOpenExisting, false, 5},
      {"a directory for writing", "dir", sys::Access::kReadWrite, sys::OpenAction::kOpenOrCreate, false, 5},
      {"a directory, create", "Dir", sys::Access::kReadWrite, sys::OpenAction::kCreateOrReplace, false, 5},
      {"read-only file for reading", "Dir/readonly.txt", sys::Access::kRead, sys::OpenAction::kOpenExisting, true, 0},
      {"read-only file for writing", "Dir/readonly.txt", sys::Access::kReadWrite, sys::OpenAction::kOpenExisting,
       true, 5},
      {"other user's file for writing", "Dir/file.txt", sys::Access::kReadWrite, sys::OpenAction::kOpenExisting,
       true, 5},
      {"creating in a dir without write permission", "Dir/new.txt", sys::Access::kReadWrite,
       sys::OpenAction::kCreateOrReplace, true, 5},
  };
  for (const Case& c : cases) {
    std::string path = At(c.path);
    // Cases that drop no privileges run in a child too, so listings and handles from one case do
    // not carry over to the next. The expected numbers fit the 8 bits of an exit status.
    int rc = InChild(c.as_nobody, [&] {
      sys::Handle h;
      sys::ApiRet r = sys::Open(path, c.access, sys::Share::kDenyNone, c.action, h);
      if (r == sys::NO_ERROR) sys::Close(h);
      return static_cast<int>(r);
    });
    // Ends the whole test as skipped, including the remaining cases and the checks after the loop.
    if (rc == 255) GTEST_SKIP() << "cannot switch to uid/gid 65534";
    EXPECT_EQ(rc, static_cast<int>(c.expected)) << c.what << ": " << c.path;
  }
  // A refused or failed open must leave nothing behind: no new file, no directory made on the way,
  // and no emptied content.
  EXPECT_FALSE(OnDisk("Dir/new.txt"));
  EXPECT_FALSE(OnDisk("Nodir"));
  EXPECT_EQ(Content("Dir/file.txt"), "text");
}

// A name a listing gave as a file is opened without a look at it; should a
// directory have taken its place, the read fails, never reads.
TEST_F(FilesErrors, ListedNameThatIsADirectoryFailsAtTheRead) {
  MakeDir("Dir");
  MakeFile("file.txt", "text");
  sys::Handle h;
  // With kOpenListed the open itself succeeds on a directory, unlike kOpenExisting, which gives
  // error 5 for one. The failure comes at the first read.
  ASSERT_EQ(sys::Open(At("Dir"), sys::Access::kRead, sys::Share::kDenyNone, sys::OpenAction::kOpenListed, h),
            sys::NO_ERROR);
  char buf[8];
  std::size_t done = 99;
  EXPECT_EQ(sys::Read(h, buf, sizeof buf, done), sys::ERROR_ACCESS_DENIED);
  // A failed read must set the count to 0; the 99 put there beforehand would otherwise remain.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(sys::ReadOnce(h, buf, sizeof buf, done), sys::ERROR_ACCESS_DENIED);
  EXPECT_EQ(sys::Close(h), sys::NO_ERROR);
  ASSERT_EQ(sys::Open(At("FILE.TXT"), sys::Access::kRead, sys::Share::kDenyNone, sys::OpenAction::kOpenListed, h),
            sys::NO_ERROR);
  // One read gives a short file whole.
  EXPECT_EQ(sys::ReadOnce(h, buf, sizeof buf, done), sys::NO_ERROR);
  // The text is 4 bytes and the buffer holds 8, so the single read has room to spare.
  EXPECT_EQ(std::string(buf, done), "text");
  EXPECT_EQ(sys::Close(h), sys::NO_ERROR);
}

TEST_F(FilesErrors, DeleteReportsMissingFileAndDirectory) {
  MakeFile("Dir/file.txt", "text");
  MakeDir("Dir/Sub");
  EXPECT_EQ(sys::Delete(At("Dir/none.txt")), sys::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(sys::Delete(At("Nodir/none.txt")), sys::ERROR_PATH_NOT_FOUND);
  // Gives the access error rather than "not found", which tells a caller that the name exists but
  // is not a file.
  EXPECT_EQ(sys::Delete(At("Dir/Sub")), sys::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(OnDisk("Dir/Sub")) << "a directory must survive Delete";
  EXPECT_EQ(sys::Delete(At("DIR\\FILE.TXT")), sys::NO_ERROR);
  EXPECT_FALSE(OnDisk("Dir/file.txt"));
}

// ---------------------------------------------------------------------------
// Share modes

class Locks : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    MakeFile("Folder/folder.bag", "index content");
    path_ = At("Folder/folder.bag");
  }
  // Closes at once after a successful open, so a try leaves no lock that could affect the next
  // one; only the result is of interest.
  sys::ApiRet TryOpen(sys::Share share, sys::OpenAction action = sys::OpenAction::kOpenExisting) {
    sys::Handle h;
    sys::ApiRet rc = sys::Open(path_, sys::Access::kRead, share, action, h);
    if (rc == sys::NO_ERROR) sys::Close(h);
    return rc;
  }
  std::string path_;
};

constexpr sys::Share kAllShares[] = {sys::Share::kDenyReadWrite, sys::Share::kDenyWrite, sys::Share::kDenyNone};

TEST_F(Locks, ExclusiveOpenShutsOutEveryOtherOpener) {
  sys::Handle h;
  ASSERT_EQ(sys::Open(path_, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting, h),
            sys::NO_ERROR);
  for (sys::Share share : kAllShares) {
    // Even kDenyNone is refused: an opener that denies nothing itself must still respect what the
    // holder denies. The conflict applies between two opens in the same process too.
    EXPECT_EQ(TryOpen(share), sys::ERROR_SHARING_VIOLATION) << "share mode " << static_cast<int>(share);
  }
  // Through another spelling it is still the same file.
  sys::Handle other;
  EXPECT_EQ(sys::Open(At("FOLDER/FOLDER.BAG"), sys::Access::kRead, sys::Share::kDenyNone,
                      sys::OpenAction::kOpenExisting, other),
            sys::ERROR_SHARING_VIOLATION);
  // A refused open must not leave a usable handle behind.
  EXPECT_EQ(other, sys::kNoHandle);
  EXPECT_EQ(sys::Close(h), sys::NO_ERROR);
  for (sys::Share share : kAllShares) EXPECT_EQ(TryOpen(share), sys::NO_ERROR) << "after close";
}

TEST_F(Locks, SharedOpenAdmitsSharedOpenersOnly) {
  sys::Handle h;
  ASSERT_EQ(sys::Open(path_, sys::Access::kRead, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting, h),
            sys::NO_ERROR);
  EXPECT_EQ(TryOpen(sys::Share::kDenyWrite), sys::NO_ERROR);
  EXPECT_EQ(TryOpen(sys::Share::kDenyNone), sys::NO_ERROR);
  // The two tries above have already closed their handles, so this refusal comes from `h` alone.
  // It also shows that closing another handle to the same file does not drop the lock of `h`.
  EXPECT_EQ(TryOpen(sys::Share::kDenyReadWrite), sys::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(sys::Close(h), sys::NO_ERROR);
  EXPECT_EQ(TryOpen(sys::Share::kDenyReadWrite), sys::NO_ERROR);
}

TEST_F(Locks, FileHeldByAnotherProcess) {
  OtherHolder other(path_);
  ASSERT_TRUE(other.locked()) << "the child could not lock the file";

  for (sys::Share share : kAllShares)
    EXPECT_EQ(TryOpen(share), sys::ERROR_SHARING_VIOLATION) << "share mode " << static_cast<int>(share);
  // Replacing must get the lock before it empties the file. Truncating as part of the open would
  // wipe the content even though the call is then refused.
  EXPECT_EQ(TryOpen(sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace), sys::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(TryOpen(sys::Share::kDenyNone, sys::OpenAction::kOpenOrCreate), sys::ERROR_SHARING_VIOLATION);
  // Content reads through a plain stream that asks for no lock, so it can look at the file while
  // the other process holds it.
  EXPECT_EQ(Content("Folder/folder.bag"), "index content") << "a refused replace must not empty the file";

  other.Release();
  EXPECT_EQ(TryOpen(sys::Share::kDenyReadWrite), sys::NO_ERROR) << "once the other process has ended";
}

// ---------------------------------------------------------------------------
// Renames

class FilesMove : public TempDirTest {};

TEST_F(FilesMove, NeverReplacesAndReportsErrors) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    sys::ApiRet expected;
    const char* moved_to;  // where the source ends up on success
  };
  // A null moved_to marks a case that must fail and change nothing. Where the move succeeds, the
  // source is found whatever its case, while the new name keeps the spelling given: A\SRC.TXT
  // moved to b\Moved.Txt ends up as b/Moved.Txt.
  const Case cases[] = {
      {"target exists", "a/src.txt", "b/dst.txt", 5, nullptr},
      {"target exists in another spelling", "a/src.txt", "B\\DST.TXT", 5, nullptr},
      {"missing source", "a/none.txt", "b/new.txt", 2, nullptr},
      {"missing target dir", "a/src.txt", "nodir/new.txt", 3, nullptr},
      {"missing source dir", "nodir/src.txt", "b/new.txt", 3, nullptr},
      {"across directories", "A\\SRC.TXT", "b\\Moved.Txt", 0, "b/Moved.Txt"},
      {"rename in place", "a/src.txt", "a/renamed.txt", 0, "a/renamed.txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a tree of its own, case0, case1 and so on, so a successful move does not take
    // the source away from the next case.
    std::string dir = "case" + std::to_string(n++) + "/";
    MakeFile(dir + "a/src.txt", "source");
    MakeFile(dir + "b/dst.txt", "target");
    EXPECT_EQ(sys::Move(At(dir + c.from), At(dir + c.to)), c.expected) << c.what;
    if (c.moved_to == nullptr) {
      EXPECT_EQ(Content(dir + "a/src.txt"), "source") << c.what;
      EXPECT_EQ(Names(dir + "a"), std::set<std::string>{"src.txt"}) << c.what;
    } else {
      EXPECT_FALSE(OnDisk(dir + "a/src.txt")) << c.what;
      EXPECT_EQ(Content(dir + c.moved_to), "source") << c.what;
    }
    // Checked in every case: the existing target keeps its content whether the move fails or
    // succeeds.
    EXPECT_EQ(Content(dir + "b/dst.txt"), "target") << c.what;
    EXPECT_FALSE(OnDisk(dir + "nodir")) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Drives and the current directory

class FilesCurrentDir : public TempDirTest {
 protected:
  // Asks the system directly, so SetCurrentDir is checked against the real state of the process. A
  // failure gives an empty string, which matches none of the expected paths.
  std::string Cwd() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
  }
};

TEST_F(FilesCurrentDir, TheOnlyDriveIsC) {
  std::uint32_t drive = 0;
  EXPECT_EQ(sys::QueryCurrentDisk(drive), sys::NO_ERROR);
  // Drives count from 1 for A, so C is 3. Setting the default drive is expected to fail even for
  // that one.
  EXPECT_EQ(drive, 3u);
  EXPECT_NE(sys::SetDefaultDisk(3), sys::NO_ERROR);
  EXPECT_NE(sys::SetDefaultDisk(4), sys::NO_ERROR);
}

TEST_F(FilesCurrentDir, QueryAndSetRoundTrip) {
  MakeDir("Mail/Home.ACT");
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  std::string dir;
  ASSERT_EQ(sys::QueryCurrentDir(dir), sys::NO_ERROR);
  // A root of /tmp/x is reported as tmp/x, so a caller has to put the separator back to get an
  // absolute path.
  EXPECT_EQ(dir, root_.substr(1)) << "the current directory without its leading separator";

  ASSERT_EQ(::chdir("/"), 0);
  std::string top;
  EXPECT_EQ(sys::QueryCurrentDir(top), sys::NO_ERROR);
  // At the top, nothing is left once the leading separator is gone, so the result is empty and
  // still counts as success.
  EXPECT_EQ(top, "");

  // Puts the separator back in front and uses backslashes throughout: tmp/x goes in as \tmp\x and
  // must lead back to the root of the test.
  EXPECT_EQ(sys::SetCurrentDir("\\" + Backslashed(dir)), sys::NO_ERROR);
  EXPECT_EQ(Cwd(), root_);

  EXPECT_EQ(sys::SetCurrentDir(root_ + "\\MAIL\\home.act"), sys::NO_ERROR);
  EXPECT_EQ(Cwd(), root_ + "/Mail/Home.ACT");

  // Both a missing last component and a missing one further up give the path error here, whereas
  // opening a file tells the two apart as 2 and 3.
  EXPECT_EQ(sys::SetCurrentDir(root_ + "/Mail/Missing"), sys::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(sys::SetCurrentDir(root_ + "/Missing/Deeper"), sys::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Cwd(), root_ + "/Mail/Home.ACT") << "a failed change leaves the current directory";
}

}  // namespace
