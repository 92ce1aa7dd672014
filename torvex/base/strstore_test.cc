#include "torvex/base/strstore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/queue.h"
#include "tests/fatal_line.h"
#include "torvex/base/globals.h"

namespace {

class StrStore : public testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    GlobalsInit();
  }
  void TearDown() override { Free_Str(); }
};

TEST_F(StrStore, StoresACopyWithNul) {
  const char text[] = "Hello, world";
  char* a = Str_Store(text, 5);
  char* b = Str_Store(text + 7, 0);
  EXPECT_STREQ(a, "Hello");
  EXPECT_STREQ(b, "");
  EXPECT_EQ(b, a + 6);  // an empty string takes one byte
  EXPECT_EQ(StrUsed(), 7u);
}

// The last byte of a block is never used; the text that would reach it goes
// to a further block, and every earlier text stays valid.
TEST_F(StrStore, GrowsByFurtherBlocks) {
  std::string big(kStrBlock - 9, 'x');
  char* first = Str_Store(big.c_str(), big.size());  // 524280 bytes in use
  ASSERT_EQ(StrUsed(), 524280u);
  char* six = Str_Store("abcdef", 6);
  EXPECT_EQ(six, first + 524280);
  EXPECT_EQ(StrUsed(), 524287u);
  char* seven = Str_Store("1234567", 7);
  EXPECT_EQ(StrUsed(), 8u);
  EXPECT_STREQ(seven, "1234567");
  EXPECT_STREQ(six, "abcdef");
  EXPECT_EQ(std::strlen(first), big.size());
}

TEST_F(StrStore, ManyBlocks) {
  std::string chunk(100000, 'q');
  std::vector<char*> kept;
  for (int i = 0; i < 30; ++i) {
    chunk[0] = static_cast<char>('A' + i % 26);
    kept.push_back(Str_Store(chunk.c_str(), chunk.size()));
  }
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(kept[i][0], 'A' + i % 26);
    EXPECT_EQ(std::strlen(kept[i]), chunk.size());
  }
}

TEST_F(StrStore, TextLargerThanABlockIsExhaustion) {
  std::string huge(kStrBlock, 'x');
  EXPECT_EXIT(
      {
        StdoutToStderr();
        Str_Store(huge.c_str(), huge.size());
      },
      testing::ExitedWithCode(5), FatalLine("String buffer exhausted."));
}

}  // namespace
