#include "support/getmain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/platform/memory.h"
#include "support/prgaxiom.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

int Locks = 0;
int Unlocks = 0;
void CountLock(void*) { ++Locks; }
void CountUnlock(void*) { ++Unlocks; }

std::size_t Size(int c) { return kUnit << c; }

// The report's form of an address: hexadecimal, a leading 0 before a
// letter, a trailing H.
std::string Hex(const void* p) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  std::string s = buf;
  if (s[0] >= 'A') s.insert(0, "0");
  return s + "H";
}

std::string Report(StorMan* sm, int level) {
  testing::internal::CaptureStderr();
  Report_StorMan(sm, level);
  return testing::internal::GetCapturedStderr();
}

StorQE* AsDesc(QLink* l) { return static_cast<StorQE*>(static_cast<QEnt*>(l)); }

// A manager on a range of its own, released after the test.
class GetMainTest : public testing::Test {
 protected:
  void SetUp() override { Start(16 * kMiB); }
  void TearDown() override {
    if (base != nullptr) sys::Release(base, size);
  }
  void Start(std::size_t bytes) {
    if (base != nullptr) sys::Release(base, size);
    size = bytes;
    base = sys::Reserve(size);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(Storinit(base, size, &sm, nullptr, CountLock, CountUnlock), 0u);
  }
  std::byte* Base() const { return static_cast<std::byte*>(base); }

  void* Get(std::size_t n) {
    void* p = nullptr;
    StorQE* d = nullptr;
    EXPECT_EQ(Getstor(p, d, n, &sm), kStorOk) << n << " bytes";
    return p;
  }
  void Put(void* p) {
    StorQE* d;
    ASSERT_NE(AQELook(p, &sm, d), nullptr);
    ASSERT_EQ(Freestor(d, &sm), kStorOk);
  }
  std::vector<std::uint32_t> FreeCounts() const {
    std::vector<std::uint32_t> n;
    for (const QHead& q : sm.freeList) n.push_back(q.count);
    return n;
  }
  bool Bit(const void* chunk) const {
    const std::size_t u = static_cast<std::size_t>(static_cast<const std::byte*>(chunk) - sm.areaStart) / kUnit;
    return (std::to_integer<unsigned>(sm.bitmap[u / 8]) >> (7 - u % 8)) & 1u;
  }
  int Pages() const {
    int n = 0;
    for (const DescPage* p = sm.pages; p != nullptr; p = p->next) ++n;
    return n;
  }
  std::uint32_t DescInUse() const {
    std::uint32_t n = sm.allocated.count;
    for (const QHead& q : sm.freeList) n += q.count;
    return n;
  }

  StorMan sm;
  void* base = nullptr;
  std::size_t size = 0;
};

// Free chunks of a fresh 16 MiB manager: 31 of 512 KiB and one each of the
// classes the rest of the chunk area holds (the first descriptor page and
// the bitmap take the top 8 KiB and 128 KiB).
const std::vector<std::uint32_t> kFresh16MiB = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 31};

TEST_F(GetMainTest, LaysOutTheRangeAndCarvesTheChunkArea) {
  EXPECT_EQ(sm.areaStart, Base());
  EXPECT_EQ(sm.usable, size);
  EXPECT_EQ(sm.bitmap, Base() + 16637952);
  EXPECT_EQ(reinterpret_cast<std::byte*>(sm.pages), Base() + size - kDescPageSize);
  EXPECT_EQ(sm.pages->next, nullptr);
  EXPECT_EQ(sm.largest, kMaxChunk);
  EXPECT_EQ(sm.inUse, 0u);
  EXPECT_EQ(sm.allocated.count, 0u);
  EXPECT_EQ(FreeCounts(), kFresh16MiB);
  EXPECT_EQ(sm.freeDescCount, kDescPerPage - 36);
  EXPECT_EQ(sm.freeDesc, &sm.pages->desc[36]);  // slots are handed out in address order

  // The free chunks tile the chunk area, each on a multiple of its size.
  std::map<std::byte*, int> chunks;
  for (int c = 0; c < kClasses; ++c) {
    for (QLink* l = sm.freeList[c].ring.next; l != &sm.freeList[c].ring; l = l->next) {
      const StorQE* d = AsDesc(l);
      EXPECT_EQ(d->Status(), 'F');
      EXPECT_EQ(d->Class(), c);
      EXPECT_EQ(static_cast<std::size_t>(d->Chunk() - sm.areaStart) % Size(c), 0u) << "class " << c;
      chunks[d->Chunk()] = c;
    }
  }
  std::byte* next = sm.areaStart;
  for (const auto& [chunk, c] : chunks) {
    EXPECT_EQ(chunk, next);
    EXPECT_FALSE(Bit(chunk));
    next = chunk + Size(c);
  }
  EXPECT_EQ(next, sm.bitmap);
  // Every unit from the bitmap up counts as allocated, so no merge leaves the
  // chunk area.
  EXPECT_TRUE(Bit(sm.bitmap));
  EXPECT_TRUE(Bit(Base() + size - kUnit));

  EXPECT_TRUE(sys::PageCommitted(sm.bitmap));
  EXPECT_TRUE(sys::PageCommitted(Base() + size - 1));
  EXPECT_FALSE(sys::PageCommitted(sm.areaStart));  // chunks of 4 KiB and more wait for use
}

// The program's range: the first descriptor page holds every initial chunk
// and still has more than kDescRefill slots free, so the first request can
// split and refill.
TEST_F(GetMainTest, TheProgramsHeapStartsWithOneDescriptorPage) {
  Start(std::size_t{HeapSize} * 4096);
  EXPECT_EQ(Pages(), 1);
  EXPECT_EQ(DescInUse() + sm.freeDescCount, kDescPerPage);
  EXPECT_GT(sm.freeDescCount, kDescRefill);
  EXPECT_NE(Get(1), nullptr);
  EXPECT_NE(Get(kMaxChunk), nullptr);
}

TEST_F(GetMainTest, RoundsRequestsUpToTheirClass) {
  const struct {
    std::size_t bytes;
    int cls;
  } cases[] = {{1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {4096, 8}, {4097, 9}, {524287, 15}, {524288, 15}};
  for (const auto& t : cases) {
    void* p = nullptr;
    StorQE* d = nullptr;
    ASSERT_EQ(Getstor(p, d, t.bytes, &sm), kStorOk) << t.bytes;
    EXPECT_EQ(d->Class(), t.cls) << t.bytes << " bytes";
    EXPECT_EQ(d->Status(), 'A');
    EXPECT_EQ(d->Chunk(), p);
    EXPECT_EQ(sm.inUse, Size(t.cls)) << t.bytes << " bytes";
    std::memset(p, 0xA5, Size(t.cls));  // the whole class is usable
    ASSERT_EQ(Freestor(d, &sm), kStorOk);
    EXPECT_EQ(sm.inUse, 0u);
  }
  EXPECT_EQ(FreeCounts(), kFresh16MiB);
  EXPECT_EQ(Locks, Unlocks);
}

TEST_F(GetMainTest, RefusesSizesOutsideTheClassesWithoutLocking) {
  const int locks = Locks;
  void* p = nullptr;
  StorQE* d = nullptr;
  EXPECT_EQ(Getstor(p, d, 0, &sm), kStorSizeZero);
  EXPECT_EQ(Getstor(p, d, kMaxChunk + 1, &sm), kStorTooLarge);
  EXPECT_EQ(Locks, locks);
  EXPECT_EQ(sm.inUse, 0u);
}

TEST_F(GetMainTest, SplitsTheSmallestFitAndMergesBack) {
  // The smallest free chunk that holds 16 bytes is the 8 KiB one: halving it
  // leaves one free chunk of every class below.
  std::byte* eightK = AsDesc(sm.freeList[9].ring.next)->Chunk();
  void* p = Get(16);
  EXPECT_EQ(p, eightK);
  std::vector<std::uint32_t> split = kFresh16MiB;
  split[9] = 0;
  for (int c = 0; c < 9; ++c) split[c] = 1;
  EXPECT_EQ(FreeCounts(), split);
  EXPECT_TRUE(Bit(p));
  for (int c = 0; c < 9; ++c)
    EXPECT_EQ(AsDesc(sm.freeList[c].ring.next)->Chunk(), eightK + Size(c)) << "class " << c;

  // Its buddy: freeing one of the two merges nothing, freeing both merges
  // all the way up.
  void* q = Get(16);
  EXPECT_EQ(q, eightK + 16);
  Put(p);
  EXPECT_FALSE(Bit(p));
  EXPECT_EQ(sm.freeList[0].count, 1u);
  EXPECT_EQ(AsDesc(sm.freeList[0].ring.next)->Chunk(), eightK);
  Put(q);
  EXPECT_EQ(FreeCounts(), kFresh16MiB);
  EXPECT_EQ(AsDesc(sm.freeList[9].ring.next)->Chunk(), eightK);
  EXPECT_EQ(sm.freeDescCount, kDescPerPage - 36);
  EXPECT_EQ(sm.allocated.count, 0u);
}

TEST_F(GetMainTest, StorMaxIsTheLargestFreeClass) {
  EXPECT_EQ(StorMax(&sm), kMaxChunk);
  std::vector<void*> big;
  for (int i = 0; i < 31; ++i) big.push_back(Get(kMaxChunk));
  EXPECT_EQ(StorMax(&sm), 262144u);
  void* p = nullptr;
  StorQE* d = nullptr;
  EXPECT_EQ(Getstor(p, d, 262145, &sm), kStorNoChunk);
  EXPECT_EQ(Locks, Unlocks);
  Get(262144);
  Get(65536);
  EXPECT_EQ(StorMax(&sm), 32768u);
  for (void* b : big) Put(b);
  EXPECT_EQ(StorMax(&sm), kMaxChunk);
}

TEST_F(GetMainTest, TheNewestAllocationIsFoundFirst) {
  void* a = Get(100);
  void* b = Get(100);
  StorQE* d = nullptr;
  EXPECT_EQ(AQELook(b, &sm, d), AsDesc(sm.allocated.ring.next));
  EXPECT_EQ(d->Chunk(), b);
  EXPECT_EQ(AQELook(a, &sm, d)->Chunk(), a);
  EXPECT_EQ(AQELook(static_cast<std::byte*>(a) + 16, &sm, d), nullptr);  // not a chunk start
  EXPECT_EQ(d, nullptr);
}

TEST_F(GetMainTest, RefillsDescriptorsFromTheChunkArea) {
  std::uint64_t bytes = 0;
  DescPage* first = sm.pages;
  while (Pages() == 1) {
    ASSERT_GT(sm.freeDescCount, kDescRefill) << "a request began without room for its splits";
    Get(16);
    bytes += 16;
    ASSERT_LT(bytes, 16000u) << "no second descriptor page";
  }
  // The allocation that left 16 or fewer slots took an 8 KiB chunk for the
  // new page, which stays allocated and counts in the bytes in use.
  DescPage* page = sm.pages;
  EXPECT_EQ(page->next, first);
  EXPECT_EQ(sm.inUse, bytes + kDescPageSize);
  StorQE* d = nullptr;
  ASSERT_NE(AQELook(page, &sm, d), nullptr);
  EXPECT_EQ(Size(d->Class()), kDescPageSize);
  EXPECT_EQ(sm.freeDesc, &page->desc[0]);
  EXPECT_EQ(DescInUse() + sm.freeDescCount, 2 * kDescPerPage);
  EXPECT_GE(DescInUse(), kDescPerPage - kDescRefill) << "refilled too early";
  EXPECT_GT(sm.freeDescCount, kDescRefill);
  EXPECT_NE(Report(&sm, 0).find("16384 bytes in AQE/FQE blocks."), std::string::npos);
}

TEST_F(GetMainTest, LargeFreeChunksGiveTheirPagesBack) {
  auto committed = [](void* p, std::size_t n) {
    int pages = 0;
    for (std::size_t off = 0; off < n; off += 4096) pages += sys::PageCommitted(static_cast<std::byte*>(p) + off);
    return pages;
  };
  const struct {
    std::size_t bytes;  // request
    std::size_t freed;  // the free chunk it becomes after merging
    bool keeps;         // the pages it used stay committed
  } cases[] = {
      {16, 8192, true},         // merges back into the 8 KiB chunk
      {32768, 32768, true},     // the 32 KiB chunk, its buddy taken by others
      {65536, 65536, false},    // the 64 KiB chunk
      {100000, 262144, false},  // a 128 KiB half of the 256 KiB chunk
      {kMaxChunk, kMaxChunk, false},
  };
  for (const auto& t : cases) {
    std::byte* p = static_cast<std::byte*>(Get(t.bytes));
    std::memset(p, 1, t.bytes);
    EXPECT_TRUE(sys::PageCommitted(p)) << t.bytes;
    EXPECT_TRUE(sys::PageCommitted(p + t.bytes - 1)) << t.bytes;
    Put(p);
    std::byte* chunk = p - static_cast<std::size_t>(p - sm.areaStart) % t.freed;
    if (t.keeps) {
      EXPECT_EQ(committed(p, t.bytes), int((t.bytes + 4095) / 4096)) << t.bytes;
    } else {
      EXPECT_EQ(committed(chunk, t.freed), 0) << t.bytes;
    }
  }
  EXPECT_EQ(FreeCounts(), kFresh16MiB);
}

TEST_F(GetMainTest, RefusesWhatIsNotAnAllocatedDescriptor) {
  void* p = Get(64);
  StorQE* d;
  AQELook(p, &sm, d);
  StorQE onStack = *d;
  auto* page = reinterpret_cast<std::byte*>(sm.pages);
  auto* linkSlot = reinterpret_cast<StorQE*>(page);
  auto* inside = reinterpret_cast<StorQE*>(reinterpret_cast<std::byte*>(d) + 8);
  StorQE* freeOne = AsDesc(sm.freeList[15].ring.next);
  const struct {
    const char* what;
    StorQE* desc;
  } cases[] = {{"outside the pages", &onStack},
               {"the page's link slot", linkSlot},
               {"inside a slot", inside},
               {"a free chunk", freeOne}};
  for (const auto& t : cases) {
    EXPECT_EQ(Freestor(t.desc, &sm), kStorBadDesc) << t.what;
    EXPECT_EQ(Locks, Unlocks) << t.what;
  }
  ASSERT_EQ(Freestor(d, &sm), kStorOk);
  EXPECT_EQ(Freestor(d, &sm), kStorBadDesc) << "freed twice";
  EXPECT_EQ(FreeCounts(), kFresh16MiB);
}

TEST_F(GetMainTest, RefusesARangeTooSmallForItsBookkeeping) {
  StorMan other;
  EXPECT_EQ(Storinit(base, kDescPageSize, &other, nullptr, CountLock, CountUnlock), 1u);
}

TEST_F(GetMainTest, ReportsAFreshManager) {
  EXPECT_EQ(Report(&sm, 0),
            "\n"
            "Bytes in use: 0\n"
            "8192 bytes in AQE/FQE blocks.\n");

  std::string level1 =
      "\n"
      "Bytes in use: 0\n"
      "8192 bytes in AQE/FQE blocks.\n";
  for (int c = 0; c < kClasses; ++c)
    level1 += "Size: " + std::to_string(Size(c)) + " bytes; Num of blocks: " + std::to_string(kFresh16MiB[c]) + "\n";
  EXPECT_EQ(Report(&sm, 1), level1);
  EXPECT_NE(level1.find("Size: 524288 bytes; Num of blocks: 31\n"), std::string::npos);

  // Level 2: the page, and every free chunk, newest on its list first (the
  // start-up pushed them in ascending order).
  std::string level2 = "\nBytes in use: 0\nAQE/FQE block at " + Hex(sm.pages) + "\n8192 bytes in AQE/FQE blocks.\n";
  std::map<int, std::vector<std::byte*>> chunks;
  std::byte* next = sm.areaStart;
  for (int c = kClasses - 1; c >= 0; --c)
    for (std::uint32_t i = 0; i < kFresh16MiB[c]; ++i, next += Size(c)) chunks[c].insert(chunks[c].begin(), next);
  for (int c = 0; c < kClasses; ++c) {
    level2 += "Size: " + std::to_string(Size(c)) + " bytes; Num of blocks: " + std::to_string(kFresh16MiB[c]) + "\n";
    for (std::byte* chunk : chunks[c]) level2 += "Element: " + Hex(chunk) + "\n";
  }
  EXPECT_EQ(Report(&sm, 2), level2);
}

TEST_F(GetMainTest, ReportsBrokenLinks) {
  Get(100);
  QHead& big = sm.freeList[15];
  QLink* second = big.ring.next->next;
  const struct {
    const char* what;
    void (*breakIt)(StorMan&, QLink*);
    const char* line;
  } cases[] = {
      {"a back link", [](StorMan&, QLink* e) { e->prev = e; }, "Back pointer error.\n"},
      {"a next link", [](StorMan&, QLink* e) { e->next = nullptr; }, "Fwd pointer error.\n"},
      {"a free count", [](StorMan& m, QLink*) { ++m.freeList[15].count; }, "Fwd pointer error.\n"},
      {"the allocated count", [](StorMan& m, QLink*) { m.allocated.count = 3; }, " Invalid aqelist count 3\n"},
  };
  const std::string clean = Report(&sm, 0);
  for (const auto& t : cases) {
    QLink* const next = second->next;
    QLink* const prev = second->prev;
    const std::uint32_t bigCount = big.count;
    const std::uint32_t allocCount = sm.allocated.count;
    t.breakIt(sm, second);
    const std::string out = Report(&sm, 0);
    EXPECT_NE(out.find(t.line), std::string::npos) << t.what << ":\n" << out;
    second->next = next;
    second->prev = prev;
    big.count = bigCount;
    sm.allocated.count = allocCount;
    EXPECT_EQ(Report(&sm, 0), clean) << "after mending " << t.what;
  }
}

// Corruption that the manager cannot survive ends the program.
TEST_F(GetMainTest, InternalErrorsEndTheProgram) {
  void* p = Get(64);
  StorQE* d;
  AQELook(p, &sm, d);
  EXPECT_DEATH(
      {
        d->SetClass(16);
        Freestor(d, &sm);
      },
      "AbEnd 48H at ");
  EXPECT_DEATH(
      {
        d->SetChunk(sm.bitmap);
        Freestor(d, &sm);
      },
      "AbEnd 48H at ");
  EXPECT_DEATH(
      {
        const std::size_t u = static_cast<std::size_t>(static_cast<std::byte*>(p) - sm.areaStart) / kUnit;
        sm.bitmap[u / 8] &= ~std::byte(0x80u >> (u % 8));
        Freestor(d, &sm);
      },
      "AbEnd 38H at ");
  EXPECT_DEATH(
      {
        d->owner = &sm.allocated;
        Mqrem(d);
        d->SetChunk(static_cast<std::byte*>(p));
        Freestor(d, &sm);
      },
      "AbEnd 8H at ");
}

TEST_F(GetMainTest, RunningOutOfDescriptorsEndsTheProgram) {
  // 256 MiB needs more initial chunks than one descriptor page holds.
  EXPECT_DEATH(Start(256 * kMiB), "AbEnd 18H at ");
  // A 4 KiB chunk area: the descriptors run low before the chunks do, and no
  // 8 KiB chunk is left for a new page.
  Start(16384);
  ASSERT_EQ(FreeCounts(), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_DEATH(
      {
        for (int i = 0; i < 256; ++i) Get(16);
      },
      "AbEnd 28H at ");
}

// StorFits tells where Getstor can meet a request: a free chunk of the
// class or above, and an 8 KiB chunk for the descriptor page the request
// may need.
TEST_F(GetMainTest, FitsWhereARequestCanBeMet) {
  EXPECT_TRUE(StorFits(&sm, 0));
  EXPECT_TRUE(StorFits(&sm, 1));
  EXPECT_TRUE(StorFits(&sm, kMaxChunk));
  EXPECT_FALSE(StorFits(&sm, kMaxChunk + 1));
  for (int i = 0; i < 31; ++i) Get(kMaxChunk);
  EXPECT_FALSE(StorFits(&sm, kMaxChunk));
  EXPECT_TRUE(StorFits(&sm, 262144));
  EXPECT_FALSE(StorFits(&sm, 262145));

  // The 4 KiB chunk area: small chunks are still free when the one that
  // would need a new descriptor page comes, and Getstor would end the
  // program for it.
  Start(16384);
  int taken = 0;
  while (StorFits(&sm, 16)) {
    Get(16);
    ASSERT_LT(++taken, 256);
  }
  EXPECT_GT(taken, 0);
  EXPECT_GE(StorMax(&sm), 16u);
  void* p = nullptr;
  StorQE* d = nullptr;
  EXPECT_DEATH(Getstor(p, d, 16, &sm), "AbEnd 28H at ");
}

// A model of the buddy system that predicts every chunk address, list order,
// bitmap bit, byte count and descriptor page, checked against the manager
// after every step of a long random run.
class Model {
 public:
  explicit Model(const StorMan& sm)
      : areaUnits_(static_cast<std::size_t>(sm.bitmap - sm.areaStart) / kUnit),
        bits_(((sm.usable / kUnit + 7) / 8 + kUnit - 1) & ~(kUnit - 1)) {
    for (std::size_t u = areaUnits_; u < bits_.size() * 8; ++u) SetBit(u, true);
    std::size_t u = 0;
    for (int c = kClasses - 1; c >= 0; --c)
      for (; areaUnits_ - u >= (std::size_t{1} << c); u += std::size_t{1} << c) free_[c].push_front(u);
  }

  // The unit Getstor must hand out, or -1 when it must refuse.
  long Get(std::size_t bytes) {
    const long u = Take(bytes);
    if (u >= 0 && DescFree() <= kDescRefill) {
      pageChunks_.push_back(Take(kDescPageSize));
      ++pages_;
    }
    return u;
  }

  void Free(std::size_t u) {
    int c = allocated_.at(u);
    allocated_.erase(u);
    SetBit(u, false);
    inUse_ -= Size(c);
    for (; c < kClasses - 1; ++c) {
      const std::size_t b = u ^ (std::size_t{1} << c);
      if (Bit(b)) break;
      auto it = std::find(free_[c].begin(), free_[c].end(), b);
      if (it == free_[c].end()) break;
      free_[c].erase(it);
      u = std::min(u, b);
    }
    free_[c].push_front(u);
  }

  void Check(const StorMan& sm) const {
    ASSERT_EQ(sm.inUse, inUse_);
    for (int c = 0; c < kClasses; ++c) {
      const QHead& q = sm.freeList[c];
      ASSERT_EQ(q.count, free_[c].size()) << "class " << c;
      auto it = free_[c].begin();
      for (const QLink* l = q.ring.next; l != &q.ring; l = l->next, ++it) {
        const auto* d = static_cast<const StorQE*>(static_cast<const QEnt*>(l));
        ASSERT_EQ(static_cast<std::size_t>(d->Chunk() - sm.areaStart), *it * kUnit) << "class " << c;
        ASSERT_EQ(d->Status(), 'F');
        ASSERT_EQ(d->Class(), c);
      }
    }
    ASSERT_EQ(sm.allocated.count, allocated_.size());
    std::map<std::size_t, int> seen;
    for (const QLink* l = sm.allocated.ring.next; l != &sm.allocated.ring; l = l->next) {
      const auto* d = static_cast<const StorQE*>(static_cast<const QEnt*>(l));
      ASSERT_EQ(d->Status(), 'A');
      seen[static_cast<std::size_t>(d->Chunk() - sm.areaStart) / kUnit] = d->Class();
    }
    ASSERT_EQ(seen, allocated_);
    ASSERT_EQ(std::memcmp(sm.bitmap, bits_.data(), bits_.size()), 0) << "bitmap";
    ASSERT_EQ(sm.freeDescCount, DescFree());
  }

  int Pages() const { return pages_; }
  std::size_t InUse() const { return inUse_; }

 private:
  long Take(std::size_t bytes) {
    int want = 0;
    while (Size(want) < bytes) ++want;
    int c = want;
    while (c < kClasses && free_[c].empty()) ++c;
    if (c == kClasses) return -1;
    const std::size_t u = free_[c].front();
    free_[c].pop_front();
    while (c > want) {
      --c;
      free_[c].push_front(u + (std::size_t{1} << c));
    }
    allocated_[u] = want;
    SetBit(u, true);
    inUse_ += Size(want);
    return static_cast<long>(u);
  }
  std::uint32_t DescFree() const {
    std::size_t used = allocated_.size();
    for (const auto& f : free_) used += f.size();
    return static_cast<std::uint32_t>(pages_ * kDescPerPage - used);
  }
  bool Bit(std::size_t u) const { return (bits_[u / 8] >> (7 - u % 8)) & 1u; }
  void SetBit(std::size_t u, bool on) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (u % 8));
    bits_[u / 8] = static_cast<std::uint8_t>(on ? bits_[u / 8] | mask : bits_[u / 8] & ~mask);
  }

  std::size_t areaUnits_;
  std::vector<std::uint8_t> bits_;
  std::deque<std::size_t> free_[kClasses];
  std::map<std::size_t, int> allocated_;
  std::vector<long> pageChunks_;
  int pages_ = 1;
  std::size_t inUse_ = 0;
};

TEST_F(GetMainTest, RandomRunMatchesTheModel) {
  Start(4 * kMiB);
  Model model(sm);
  model.Check(sm);
  std::mt19937 rng(20240611);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  struct Live {
    void* chunk;
    StorQE* desc;
  };
  std::vector<Live> live;
  int refused = 0;
  for (int step = 0; step < 6000; ++step) {
    const bool alloc = live.empty() || pick(0, 99) < (live.size() < 400 ? 60u : 40u);
    if (alloc) {
      const std::size_t r = pick(0, 99);
      const std::size_t bytes = r < 60 ? pick(1, 64) : r < 85 ? pick(65, 4096) : r < 97 ? pick(4097, 65536) : pick(65537, kMaxChunk);
      const long expect = model.Get(bytes);
      ASSERT_EQ(StorFits(&sm, bytes), expect >= 0) << "step " << step << ": " << bytes << " bytes";
      void* p = nullptr;
      StorQE* d = nullptr;
      const std::uint32_t rc = Getstor(p, d, bytes, &sm);
      if (expect < 0) {
        ASSERT_EQ(rc, kStorNoChunk) << "step " << step << ": " << bytes << " bytes";
        ++refused;
      } else {
        ASSERT_EQ(rc, kStorOk) << "step " << step << ": " << bytes << " bytes";
        ASSERT_EQ(p, sm.areaStart + static_cast<std::size_t>(expect) * kUnit) << "step " << step;
        std::memset(p, static_cast<int>(step), std::min<std::size_t>(bytes, 64));
        live.push_back({p, d});
      }
    } else {
      const std::size_t i = pick(0, live.size() - 1);
      const Live l = live[i];
      live[i] = live.back();
      live.pop_back();
      model.Free(static_cast<std::size_t>(static_cast<std::byte*>(l.chunk) - sm.areaStart) / kUnit);
      StorQE* d = l.desc;
      if (step % 2 == 0) {
        ASSERT_EQ(AQELook(l.chunk, &sm, d), l.desc) << "step " << step;
      }
      ASSERT_EQ(Freestor(d, &sm), kStorOk) << "step " << step;
    }
    ASSERT_NO_FATAL_FAILURE(model.Check(sm)) << "step " << step;
    ASSERT_EQ(Report(&sm, 0), "\nBytes in use: " + std::to_string(model.InUse()) + "\n" +
                                  std::to_string(model.Pages() * kDescPageSize) + " bytes in AQE/FQE blocks.\n")
        << "step " << step;
  }
  // The run went through the paths that matter.
  EXPECT_GT(refused, 0);
  EXPECT_GT(model.Pages(), 1);
  EXPECT_EQ(Locks, Unlocks);
}

}  // namespace
