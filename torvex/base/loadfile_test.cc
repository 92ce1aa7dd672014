/*
 * Runs LoadFile on real files in a temporary directory and checks the buffer, the length or reason
 * code, and the exact text printed. Each test makes its files with Make and loads them through the
 * fixture's Load, which captures standard output around the call. Blocks that were loaded go back
 * through BufFree with the length LoadFile gave.
 */
#include "torvex/base/loadfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/platform/files.h"
#include "support/queue.h"
#include "support/storage.h"
#include "torvex/base/globals.h"
#include "torvex/base/strstore.h"

namespace fs = std::filesystem;

namespace {

class LoadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    // Also sets LogMode to kAudit, which keeps the "Loading:" line out of the output that the
    // tests compare.
    GlobalsInit();
    dir_ = fs::temp_directory_path() / ("loadfile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    Free_Str();
    fs::remove_all(dir_);
  }
  std::string Make(const std::string& name, const std::string& bytes) {
    std::string p = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, so the bytes are written and
    // the file closed before a test loads it.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Loads and returns what standard output received.
  std::string Load(const std::string& path, char*& buf, std::uint32_t& len, LoadAccess access = LoadAccess::kExclusive) {
    testing::internal::CaptureStdout();
    LoadFile(path, buf, len, access);
    return testing::internal::GetCapturedStdout();
  }
  fs::path dir_;
};

TEST_F(LoadFileTest, Outcomes) {
  // Left unset on purpose: LoadFile assigns both on every path.
  char* buf;
  std::uint32_t len;
  std::string empty = Make("empty", "");
  EXPECT_EQ(Load(empty, buf, len), "");
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0u);

  std::string missing = (dir_ / "missing").string();
  // The 2 in this text is the system's code; the 2 in len below is kLoadOpenFailed.
  EXPECT_EQ(Load(missing, buf, len), "Unable to open file " + missing + ": 2 (No such file or directory)\n");
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 2u);

  std::string one = Make("one", "x");
  EXPECT_EQ(Load(one, buf, len), "");
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(buf[0], 'x');
  BufFree(buf, len);
}

TEST_F(LoadFileTest, ReadsFilesLargerThanTheLargestChunk) {
  // The odd 17 bytes make the size no whole multiple of the chunk.
  std::string bytes(3 * kLargestChunk + 17, '\0');
  // The pattern repeats only every 256 bytes (i = 37 gives 259, stored as 3), so a piece put in
  // the wrong place shows unless it is off by a multiple of 256.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string big = Make("big", bytes);
  char* buf;
  std::uint32_t len;
  EXPECT_EQ(Load(big, buf, len), "");
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(len, bytes.size());
  EXPECT_EQ(std::string(buf, len), bytes);
  BufFree(buf, len);
}

// An exclusive open elsewhere makes the load fail; the file is not changed.
TEST_F(LoadFileTest, FileInUseIsNotLoaded) {
  std::string path = Make("busy", "content");
  sys::Handle h;
  ASSERT_EQ(sys::Open(path, sys::Access::kRead, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting, h),
            sys::NO_ERROR);
  char* buf;
  std::uint32_t len;
  // The handle denies reading as well, so even the sharing mode is refused: the text carries the
  // system's code 32, while len is kLoadOpenFailed.
  for (LoadAccess access : {LoadAccess::kExclusive, LoadAccess::kReadOnly}) {
    EXPECT_EQ(Load(path, buf, len, access), "Unable to open file " + path + ": 32 (Held by another program)\n");
    EXPECT_EQ(len, 2u);
  }
  sys::Close(h);
  EXPECT_EQ(Load(path, buf, len, LoadAccess::kReadOnly), "");
  ASSERT_NE(buf, nullptr);
  BufFree(buf, len);
}

TEST_F(LoadFileTest, DetailLineInDebugMode) {
  std::string path = Make("cfg", "abc");
  // 0 is kDetail, the level of the "Loading:" line; the next SetUp puts the mode back.
  LogMode = 0;
  char* buf;
  std::uint32_t len;
  EXPECT_EQ(Load(path, buf, len), "Loading:" + path + "\n");
  BufFree(buf, len);
}

}  // namespace
