// The storage manager under AddressSanitizer: its chunks are poisoned while
// free and past the requested size, so that overflows and writes after
// DEALLOCATE are reported as for malloc. In other builds these tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/platform/memory.h"
#include "support/storage.h"

namespace {

class StorageAsan : public testing::Test {
 protected:
  void SetUp() override {
    if (!sys::kAddressSanitizer) GTEST_SKIP() << "only the AddressSanitizer build poisons the heap";
    StorageInit();
  }
};

// What ASan prints for a write to manually poisoned memory.
std::string PoisonedWrite(std::size_t len) {
  return "AddressSanitizer: use-after-poison on address 0x[0-9a-f]+.*WRITE of size " + std::to_string(len) + " ";
}

// Writes through a volatile pointer so that no write is left out.
void Fill(void* p, std::size_t n) {
  auto* b = static_cast<volatile char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = 'x';
}

// The victim record is followed directly by another record in use, so only
// the poison inside the victim's own chunk can catch the overflow.
TEST_F(StorageAsan, WritesPastARecordAreReported) {
  const struct {
    std::size_t size;
    std::size_t len;  // bytes written from the record's end
    bool reachesNext;
  } cases[] = {
      {128, 200, true},              // past a whole class, into the next record
      {128, 1, false},               // the byte just past a whole class
      {100, 1, false},               // inside the chunk's unused tail
      {kLargestChunk - 16, 16, false},  // the largest request that still gets a red zone
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << t.size << " bytes, " << t.len << " written past");
    std::vector<char*> recs(8);
    for (char*& r : recs) {
      ALLOCATE(r, t.size);
      Fill(r, t.size);
    }
    std::vector<char*> sorted = recs;
    std::sort(sorted.begin(), sorted.end());
    // The pair of records closest together sit in neighbouring chunks.
    std::size_t v = 0;
    for (std::size_t i = 1; i + 1 < sorted.size(); ++i)
      if (sorted[i + 1] - sorted[i] < sorted[v + 1] - sorted[v]) v = i;
    char* const end = sorted[v] + t.size;
    EXPECT_EQ(end + t.len > sorted[v + 1], t.reachesNext);
    EXPECT_DEATH(std::memset(end, 'y', t.len), PoisonedWrite(t.len));
    for (char* r : recs) DEALLOCATE(r, t.size);
  }
}

TEST_F(StorageAsan, WritesAfterDeallocateAreReported) {
  for (std::size_t size : {std::size_t{128}, std::size_t{kLargestChunk}}) {
    SCOPED_TRACE(size);
    char* before;
    char* p;
    char* after;
    ALLOCATE(before, size);
    ALLOCATE(p, size);
    ALLOCATE(after, size);
    DEALLOCATE(p, size);
    EXPECT_DEATH(std::memset(p, 'y', 1), PoisonedWrite(1));
    EXPECT_DEATH(std::memset(p + size - 8, 'y', 8), PoisonedWrite(8));
    DEALLOCATE(before, size);
    DEALLOCATE(after, size);
  }
}

// Nothing the program may do is reported: every requested byte of every
// class is usable, freeing a record leaves its neighbours usable, a freed
// chunk handed out again is usable whole, and the descriptor pages the
// manager takes from the chunk area for itself stay writable.
TEST_F(StorageAsan, RequestedBytesStayUsable) {
  for (std::size_t size : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{100}, std::size_t{128},
                           std::size_t{4096}, kLargestChunk - 16, kLargestChunk}) {
    SCOPED_TRACE(size);
    char* a;
    char* b;
    char* c;
    ALLOCATE(a, size);
    ALLOCATE(b, size);
    ALLOCATE(c, size);
    Fill(b, size);
    DEALLOCATE(b, size);
    Fill(a, size);
    Fill(c, size);
    ALLOCATE(b, size);
    Fill(b, size);
    for (char* r : {a, b, c}) DEALLOCATE(r, size);
    void* buf = BufAlloc(size);
    ASSERT_NE(buf, nullptr);
    Fill(buf, size);
    BufFree(buf, size);
  }
  // More records than one descriptor page describes.
  std::vector<char*> recs(1000);
  for (char*& r : recs) ALLOCATE(r, 48);
  for (char* r : recs) Fill(r, 48);
  for (char* r : recs) DEALLOCATE(r, 48);
}

// A further range is poisoned as the first: records taken once the first
// range is full report writes past them and after DEALLOCATE alike.
TEST_F(StorageAsan, AFurtherRangeIsCheckedAsTheFirst) {
  constexpr std::size_t kSize = kLargestChunk - 16;  // still gets its red zone
  auto inFirst = [](const char* p) {
    const auto* b = static_cast<const char*>(HeapStart);
    return p >= b && p < b + HeapLength;
  };
  std::vector<char*> recs;
  do {
    ASSERT_LE(recs.size(), HeapLength / kLargestChunk) << "every record came from the first range";
    ALLOCATE(recs.emplace_back(), kSize);
  } while (inFirst(recs.back()));
  char* const further = recs.back();
  Fill(further, kSize);
  EXPECT_DEATH(std::memset(further + kSize, 'y', 1), PoisonedWrite(1));
  DEALLOCATE(further, kSize);
  recs.pop_back();
  EXPECT_DEATH(std::memset(further, 'y', 8), PoisonedWrite(8));
  for (char* r : recs) DEALLOCATE(r, kSize);
}

}  // namespace
