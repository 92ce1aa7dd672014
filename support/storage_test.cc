#include "support/storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/platform/memory.h"
#include "support/platform/process.h"
#include "support/prgaxiom.h"

// The program-wide manager. These tests start it the way the program does;
// a test program that never calls StorageInit gets it on its first request.
namespace {

bool InHeap(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::byte*>(HeapStart);
  const auto* q = static_cast<const std::byte*>(p);
  return q >= b && q + n <= b + HeapLength;
}

class Storage : public testing::Test {
 protected:
  void SetUp() override { StorageInit(); }
};

TEST_F(Storage, StartsOnceOverTheWholeHeap) {
  void* const start = HeapStart;
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(HeapLength, std::size_t{HeapSize} * 4096);
  StorageInit();
  EXPECT_EQ(HeapStart, start);
}

TEST_F(Storage, HandsOutWholeClassesFromTheHeap) {
  for (std::size_t n : {std::size_t{1}, std::size_t{16}, std::size_t{17}, kLargestChunk}) {
    void* p = nullptr;
    ALLOCATE(p, n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_TRUE(InHeap(p, n)) << n;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << n;
    std::memset(p, 0x5A, n);
    DEALLOCATE(p, n);
  }
}

TEST_F(Storage, RefusedRequestsEndTheProgram) {
  void* p = nullptr;
  EXPECT_DEATH(ALLOCATE(p, 0), "AbEnd 0B2H at ");
  EXPECT_DEATH(ALLOCATE(p, kLargestChunk + 1), "AbEnd 0B2H at ");
  EXPECT_DEATH(
      {
        while (Available(kLargestChunk)) ALLOCATE(p, kLargestChunk);
        ALLOCATE(p, kLargestChunk);
      },
      "AbEnd 0B2H at ");
}

TEST_F(Storage, FreeingWhatIsNotAnAllocatedChunkEndsTheProgram) {
  char* p;
  ALLOCATE(p, 100);
  EXPECT_DEATH(DEALLOCATE(p + 16, 100), "AbEnd 478H at ");
  EXPECT_DEATH(DEALLOCATE(nullptr, 100), "AbEnd 478H at ");
  DEALLOCATE(p, 100);
  EXPECT_DEATH(DEALLOCATE(p, 100), "AbEnd 478H at ");
}

// Available compares with the largest free chunk: a size that rounds up to
// a class above it is refused.
TEST_F(Storage, AvailableAtTheLargestFreeChunk) {
  EXPECT_TRUE(Available(kLargestChunk));
  EXPECT_FALSE(Available(kLargestChunk + 1));
  std::vector<void*> big;
  while (Available(kLargestChunk)) {
    ALLOCATE(big.emplace_back(), kLargestChunk);
    ASSERT_LT(big.size(), HeapLength / kLargestChunk) << "the largest class never ran out";
  }
  std::size_t largest = kLargestChunk / 2;
  while (largest >= 16 && !Available(largest)) largest /= 2;
  ASSERT_GE(largest, 16u);
  EXPECT_FALSE(Available(largest + 1));
  void* p = BufAlloc(largest + 1);
  EXPECT_EQ(p, nullptr) << "a whole-file buffer is refused, not fatal";
  for (void* b : big) DEALLOCATE(b, kLargestChunk);
  EXPECT_TRUE(Available(kLargestChunk));
}

TEST_F(Storage, FreedLargeChunksLeaveNoCommittedPages) {
  char* p;
  ALLOCATE(p, kLargestChunk);
  std::memset(p, 1, kLargestChunk);
  EXPECT_TRUE(sys::PageCommitted(p));
  EXPECT_TRUE(sys::PageCommitted(p + kLargestChunk - 1));
  DEALLOCATE(p, kLargestChunk);
  for (std::size_t off = 0; off < kLargestChunk; off += sys::kPageSize)
    ASSERT_FALSE(sys::PageCommitted(p + off)) << "offset " << off;
}

TEST_F(Storage, WholeFileBuffersAboveTheLargestChunkComeFromTheSystem) {
  const struct {
    std::size_t size;
    bool fromHeap;
  } cases[] = {{1, true}, {kLargestChunk, true}, {kLargestChunk + 1, false}, {20 * kLargestChunk, false}};
  for (const auto& t : cases) {
    auto* p = static_cast<char*>(BufAlloc(t.size));
    ASSERT_NE(p, nullptr) << t.size;
    EXPECT_EQ(InHeap(p, t.size), t.fromHeap) << t.size;
    p[0] = 'a';
    p[t.size - 1] = 'z';
    BufFree(p, t.size);
  }
}

char* Touched = nullptr;

void CheckReleased() {
  std::_Exit(HeapStart == nullptr && HeapLength == 0 && !sys::PageCommitted(Touched) ? 7 : 8);
}

// The exit routine (order 127) gives the range back before later exit
// procedures run.
TEST_F(Storage, TheExitListReleasesTheHeap) {
  ALLOCATE(Touched, 64);
  Touched[0] = 1;
  ASSERT_TRUE(sys::PageCommitted(Touched));
  EXPECT_EXIT(
      {
        sys::AddExitProc(CheckReleased, 200);
        sys::ExitProgram(0);
      },
      testing::ExitedWithCode(7), "");
  DEALLOCATE(Touched, 64);
}

}  // namespace
