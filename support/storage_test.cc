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

// Two ranges at most, so that the tests that run the heap out stay quick.
class Storage : public testing::Test {
 protected:
  void SetUp() override {
    StorageInit();
    limit_ = HeapLimit;
    HeapLimit = 2 * HeapSize;
  }
  void TearDown() override { HeapLimit = limit_; }

 private:
  std::uint32_t limit_ = 0;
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
    ASSERT_LT(big.size(), std::size_t{HeapLimit} * 4096 / kLargestChunk) << "the largest class never ran out";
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

// Largest chunks taken until one comes from a further range.
std::vector<char*> FillFirstRange() {
  std::vector<char*> big;
  for (;;) {
    char* p;
    ALLOCATE(p, kLargestChunk);
    big.push_back(p);
    if (!InHeap(p, kLargestChunk)) return big;
    if (big.size() > HeapLength / kLargestChunk) {
      ADD_FAILURE() << "every chunk came from the first range";
      return big;
    }
  }
}

// Past the first range: the block lies in a further range, is aligned and
// usable whole; blocks of both ranges are freed and handed out again, the
// first range's first; what is no chunk there ends the program as in the
// first.
TEST_F(Storage, GrowsPastTheFirstRange) {
  std::vector<char*> big = FillFirstRange();
  ASSERT_FALSE(big.empty());
  char* const further = big.back();
  char* const first = big.front();
  ASSERT_FALSE(InHeap(further, kLargestChunk));
  ASSERT_GE(HeapMoreCount.load(), 1u);
  const HeapRange& more = HeapMore[HeapMoreCount.load() - 1];
  EXPECT_EQ(more.length, HeapLength);
  EXPECT_GE(further, static_cast<char*>(more.start));
  EXPECT_LE(further + kLargestChunk, static_cast<char*>(more.start) + more.length);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(further) % 16, 0u);
  std::memset(further, 0x5A, kLargestChunk);

  // Small records now come from wherever a chunk is left.
  std::vector<char*> small(2000);
  for (char*& p : small) {
    ALLOCATE(p, 48);
    std::memset(p, 1, 48);
  }
  EXPECT_DEATH(DEALLOCATE(further + 16, kLargestChunk), "AbEnd 478H at ");

  DEALLOCATE(further, kLargestChunk);
  DEALLOCATE(first, kLargestChunk);
  char* again[2];
  ALLOCATE(again[0], kLargestChunk);
  ALLOCATE(again[1], kLargestChunk);
  EXPECT_EQ(again[0], first) << "the first range is used first";
  EXPECT_EQ(again[1], further);
  big.front() = again[0];
  big.back() = again[1];
  for (char* p : small) DEALLOCATE(p, 48);
  for (char* p : big) DEALLOCATE(p, kLargestChunk);
  EXPECT_DEATH(DEALLOCATE(further, kLargestChunk), "AbEnd 478H at ");
  EXPECT_TRUE(Available(kLargestChunk));
}

// A further range that cannot be had, past the limit on the total or
// refused by the system (every reservation slot taken), ends the program
// as a full range always did; whole-file buffers are refused first.
TEST_F(Storage, ARefusedRangeEndsTheProgram) {
  const struct {
    const char* what;
    void (*refuse)();
  } cases[] = {
      {"limit", [] { HeapLimit = HeapSize; }},
      {"system", [] {
         HeapLimit = 64 * HeapSize;
         while (sys::Reserve(sys::kPageSize) != nullptr) {
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          c.refuse();
          void* p;
          while (Available(kLargestChunk)) ALLOCATE(p, kLargestChunk);
          if (BufAlloc(kLargestChunk) != nullptr) std::_Exit(3);
          ALLOCATE(p, kLargestChunk);
        },
        "AbEnd 0B2H at ");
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
