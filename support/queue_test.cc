/*
 * Exercises the intrusive queue first and the element pools built on it second, with entries and
 * blocks drawn from the real allocator. Queue tests build small integer queues, change them, and
 * compare both the values and the ring's links in both directions. Pool tests draw elements until
 * blocks are made, then check addresses, reuse order and address validation. The pools share one
 * module-wide list, so the fixtures call QueueInit before a test body runs, and whatever a test
 * makes must be given back before the next start-up empties that list.
 */
#include "support/queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the ring both ways against the count and returns the values held.
std::vector<int> Contents(const QHead& q) {
  std::vector<int> values;
  // Starting from the sentinel checks the first entry's back link against the header too. An empty
  // ring skips the loop, and the closing check then wants ring.prev to be the sentinel itself.
  const QLink* prev = &q.ring;
  for (const QLink* l = q.ring.next; l != &q.ring; l = l->next) {
    EXPECT_EQ(l->prev, prev) << "broken prev link after " << values.size() << " entries";
    EXPECT_EQ(static_cast<const QEnt*>(l)->owner, &q);
    values.push_back(*QData<int>(static_cast<const QEnt*>(l)));
    prev = l;
    if (values.size() > q.count) break;  // a runaway ring
  }
  EXPECT_EQ(q.ring.prev, prev);
  EXPECT_EQ(values.size(), q.count);
  return values;
}

// Fixture with one queue of ints. An entry a test makes must end up linked in q, listed in loose,
// or disposed by the test; being in two of these would free it twice.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    Mqinit(q, sizeof(int));
  }
  void TearDown() override {
    while (QEnt* e = Mqpop(q)) DisposeQEnt(e);
    // DisposeQEnt reads the data size through the entry's owner, so this works only while q still
    // exists and the owner field points at a live queue.
    for (QEnt* e : loose) DisposeQEnt(e);
  }
  // An entry for q holding v; unlinked.
  QEnt* Make(int v) {
    QEnt* e;
    *NewQEnt<int>(e, q) = v;
    return e;
  }
  QEnt* Add(int v) {
    QEnt* e = Make(v);
    Mqadd(q, e);
    return e;
  }

  QHead q;
  std::vector<QEnt*> loose;  // unlinked entries TearDown must free
};

TEST_F(QueueTest, EmptyQueueGivesNothingAndKeepsItsSentinel) {
  QEnt* e = Make(1);
  loose.push_back(e);
  EXPECT_EQ(Mqpop(q), nullptr);
  // The entry's owner is q although it was never linked, so Mqrem searches q, finds a count of 0
  // and refuses.
  EXPECT_EQ(Mqrem(e), nullptr);
  EXPECT_EQ(QFirst(q), nullptr);
  EXPECT_EQ(q.ring.next, &q.ring);
  EXPECT_EQ(q.ring.prev, &q.ring);
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(e->next, nullptr);
  EXPECT_EQ(e->prev, nullptr);
}

TEST_F(QueueTest, NewQEntPlacesTheDataAreaBehindTheEntry) {
  QHead big;
  Mqinit(big, 100);
  QHead none;
  // With a data size of 0 the data pointer is still set, just past the entry, and the fill below
  // writes nothing.
  Mqinit(none, 0);
  for (QHead* h : {&big, &none}) {
    QEnt* e;
    void* data = NewQEnt(e, *h);
    EXPECT_EQ(data, reinterpret_cast<unsigned char*>(e) + sizeof(QEnt));
    EXPECT_EQ(e->data, data);
    EXPECT_EQ(e->owner, h);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(e->prev, nullptr);
    std::memset(data, 0x5A, h->dataSize);  // the whole area is ours
    Mqadd(*h, e);
    ASSERT_EQ(Mqpop(*h), e);
    DisposeQEnt(e);
  }
}

TEST_F(QueueTest, AddIsFifoAndPushIsLifo) {
  for (int v : {1, 2, 3}) Add(v);
  EXPECT_EQ(Contents(q), (std::vector<int>{1, 2, 3}));
  for (int want : {1, 2, 3}) {
    QEnt* e = Mqpop(q);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*QData<int>(e), want);
    DisposeQEnt(e);
  }

  // Each push goes in front of the first entry, so 1, 2, 3 reads back as 3, 2, 1.
  for (int v : {1, 2, 3}) Mqpsh(q, Make(v));
  EXPECT_EQ(Contents(q), (std::vector<int>{3, 2, 1}));
  QEnt* top = Make(9);
  Mqpsh(q, top);
  EXPECT_EQ(Mqpop(q), top);
  DisposeQEnt(top);
  EXPECT_EQ(Contents(q), (std::vector<int>{3, 2, 1}));
}

TEST_F(QueueTest, RemoveUnlinksFromAnyPlaceAndKeepsTheOwner) {
  struct Case {
    int remove;
    std::vector<int> left;
  };
  // First, middle and last place: the end cases must also update the sentinel's own links.
  const Case cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "removing " << c.remove);
    QEnt* ents[3] = {Add(1), Add(2), Add(3)};
    QEnt* e = ents[c.remove - 1];
    ASSERT_EQ(Mqrem(e), e);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(e->prev, nullptr);
    EXPECT_EQ(e->owner, &q);
    EXPECT_EQ(Contents(q), c.left);
    // The owner kept on removal is what tells DisposeQEnt how many bytes the entry has.
    DisposeQEnt(e);
    while (QEnt* x = Mqpop(q)) DisposeQEnt(x);
  }
}

TEST_F(QueueTest, RemoveOfAnEntryNotOnItsQueueChangesNothing) {
  Add(1);
  Add(2);
  QEnt* unlinked = Make(7);  // made for q, never linked
  loose.push_back(unlinked);
  QEnt* removed = Add(8);
  ASSERT_EQ(Mqrem(removed), removed);  // already taken off once
  loose.push_back(removed);

  // Linked into another queue, then that queue's owner field is bent back to
  // q: q does not hold it.
  QHead other;
  Mqinit(other, sizeof(int));
  QEnt* elsewhere = Make(9);
  Mqadd(other, elsewhere);
  elsewhere->owner = &q;

  // Both kinds of refusal are covered: two entries have null links, while the third has valid
  // links into another ring. Only a search of q itself can tell that the third does not belong.
  for (QEnt* e : {unlinked, removed, elsewhere}) {
    SCOPED_TRACE(testing::Message() << "entry " << *QData<int>(e));
    const QEnt before = *e;
    const QHead head = q;
    EXPECT_EQ(Mqrem(e), nullptr);
    EXPECT_EQ(e->next, before.next);
    EXPECT_EQ(e->prev, before.prev);
    EXPECT_EQ(e->owner, before.owner);
    EXPECT_EQ(q.ring.next, head.ring.next);
    EXPECT_EQ(q.ring.prev, head.ring.prev);
    EXPECT_EQ(q.count, head.count);
    EXPECT_EQ(Contents(q), (std::vector<int>{1, 2}));
  }
  // The true owner must be back before removal, since Mqrem searches the owner's ring and lowers
  // the owner's count.
  elsewhere->owner = &other;
  EXPECT_EQ(Mqrem(elsewhere), elsewhere);
  EXPECT_EQ(other.count, 0u);
  DisposeQEnt(elsewhere);
}

TEST_F(QueueTest, ReinitForgetsEntriesSoRemoveRefusesThem) {
  QEnt* a = Add(1);
  QEnt* b = Add(2);
  // Only the header is reset; a and b keep their old links and owner. The same data size is given
  // again because DisposeQEnt later reads it from q.
  Mqinit(q, sizeof(int));
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(QFirst(q), nullptr);
  EXPECT_EQ(Mqrem(a), nullptr);
  EXPECT_EQ(Mqpop(q), nullptr);
  DisposeQEnt(a);
  DisposeQEnt(b);
}

TEST_F(QueueTest, WalkAllowsDroppingTheCurrentEntry) {
  for (int v = 1; v <= 6; ++v) Add(v);
  std::vector<int> seen;
  for (QEnt* e = QFirst(q); e != nullptr;) {
    // Taken before the removal, which nulls the entry's links. When 6, the last entry, is dropped,
    // next is already null and the walk ends.
    QEnt* next = QNext(e);
    seen.push_back(*QData<int>(e));
    if (*QData<int>(e) % 2 == 0) {
      ASSERT_EQ(Mqrem(e), e);
      DisposeQEnt(e);
    }
    e = next;
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Contents(q), (std::vector<int>{1, 3, 5}));
}

// Fixture that terminates the pools recorded in its vector; a pool that a test terminates itself
// must stay out of it.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { QueueInit(); }
  void TearDown() override {
    for (FreeqPool* p : pools) FreeqTerm(p);
  }
  FreeqPool* Make(std::uint32_t elemSize, std::uint32_t perBlock) {
    FreeqPool* p;
    FreeqInit(elemSize, perBlock, p);
    // FreeqTerm reads the pool it is given, so a refused pool's null must not be recorded.
    if (p != nullptr) pools.push_back(p);
    return p;
  }
  static unsigned char* Data(const QEnt* block) {
    return static_cast<unsigned char*>(block->data);
  }
  std::vector<FreeqPool*> pools;
};

TEST_F(PoolTest, InitRefusesElementsBelowEightBytes) {
  const struct {
    std::uint32_t elemSize;
    bool made;
  } cases[] = {{0, false}, {7, false}, {8, true}, {40, true}};
  // The limit lies between 7 and 8, as a free element must hold a link word in its own bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "element size " << c.elemSize);
    FreeqPool* p = reinterpret_cast<FreeqPool*>(&pools);  // must be overwritten
    FreeqInit(c.elemSize, 500, p);
    if (!c.made) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    pools.push_back(p);
    EXPECT_EQ(p->elemSize, c.elemSize);
    EXPECT_EQ(p->perBlock, 500u);
    EXPECT_EQ(p->blocks.count, 0u);  // no block until the first element
    EXPECT_EQ(p->blocks.dataSize, c.elemSize * 500);
    EXPECT_EQ(p->freeList, nullptr);
    ASSERT_NE(p->owner, nullptr);
    EXPECT_EQ(QFirst(*p->owner), p);  // newest first on the list of pools
  }
}

TEST_F(PoolTest, FreshBlocksHandOutAscendingAddresses) {
  FreeqPool* p = Make(40, 500);
  ASSERT_NE(p, nullptr);
  std::vector<unsigned char*> got;
  // One more than the 500 elements of a block, so the last request finds the free list empty and
  // makes a second block.
  for (int i = 0; i < 501; ++i) {
    void* el;
    GetFreeqEl(p, el);
    // Overwriting the link word is harmless here: GetFreeqEl has already moved the list head on to
    // the next element.
    std::memset(el, 0xA5, 40);  // an element is wholly the caller's
    got.push_back(static_cast<unsigned char*>(el));
  }
  ASSERT_EQ(p->blocks.count, 2u);
  const QEnt* first = QFirst(p->blocks);
  const QEnt* second = QNext(first);
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(got[i], Data(first) + 40 * i) << "element " << i;
  // New blocks are appended, so the walk meets them in the order they were made.
  EXPECT_EQ(got[500], Data(second));
}

TEST_F(PoolTest, FreedElementsComeBackLastFreedFirst) {
  FreeqPool* p = Make(16, 2000);
  void* a;
  void* b;
  void* c;
  GetFreeqEl(p, a);
  GetFreeqEl(p, b);
  GetFreeqEl(p, c);
  FreeqEl(p, a);
  FreeqEl(p, c);
  // After the two frees the list runs c, a, then the untouched fourth element, which starts 16
  // bytes after c.
  const struct {
    const char* what;
    void* want;
  } order[] = {{"c", c}, {"a", a}, {"fresh after c", static_cast<char*>(c) + 16}};
  for (const auto& o : order) {
    void* el;
    GetFreeqEl(p, el);
    EXPECT_EQ(el, o.want) << o.what;
  }
  EXPECT_EQ(p->blocks.count, 1u);
}

TEST_F(PoolTest, UnalignedElementSizesChainCorrectly) {
  // The elements start at offsets 0, 9, 18, 27 and 36 of a 45-byte block, so most link words are
  // misaligned for a pointer.
  FreeqPool* p = Make(9, 5);  // elements at odd offsets
  std::vector<void*> got;
  for (int i = 0; i < 5; ++i) {
    void* el;
    GetFreeqEl(p, el);
    got.push_back(el);
  }
  // Freed from last to first, so that last-freed-first reuse returns them in their original order.
  for (int i = 4; i >= 0; --i) FreeqEl(p, got[i]);
  for (int i = 0; i < 5; ++i) {
    void* el;
    GetFreeqEl(p, el);
    EXPECT_EQ(el, got[i]) << "element " << i;
  }
  EXPECT_EQ(p->blocks.count, 1u);
}

TEST_F(PoolTest, ZeroPerBlockGivesOneElementBlocks) {
  FreeqPool* p = Make(8, 0);
  ASSERT_NE(p, nullptr);
  void* a;
  void* b;
  GetFreeqEl(p, a);
  GetFreeqEl(p, b);
  EXPECT_NE(a, b);
  // Zero is taken as one element per block, so the second request already needs a second block.
  EXPECT_EQ(p->blocks.count, 2u);
}

TEST_F(PoolTest, CellValidAcceptsOnlyTheElementAreasOfLivePools) {
  FreeqPool* p = Make(40, 500);
  FreeqPool* other = Make(40, 500);
  const int local = 0;
  EXPECT_FALSE(CellValid(p, &local)) << "no block yet";

  void* el;
  // Only the last address is kept; the elements live in the pool's blocks and go with them at
  // FreeqTerm.
  for (int i = 0; i < 501; ++i) GetFreeqEl(p, el);
  GetFreeqEl(other, el);
  const unsigned char* b1 = Data(QFirst(p->blocks));
  const unsigned char* b2 = Data(QNext(QFirst(p->blocks)));
  const unsigned char* o1 = Data(QFirst(other->blocks));
  // The list header is the sentinel where CellValid's search stops, so it never matches as a pool
  // and is not read as one.
  auto* listHeader = reinterpret_cast<FreeqPool*>(p->owner);

  // A block's area is 40 * 500 = 20000 bytes: offsets 0 to 19999 count as valid, while 20000 and
  // the byte before the area do not.
  const struct {
    const char* what;
    FreeqPool* pool;
    const void* address;
    bool valid;
  } cases[] = {
      {"first byte of block 1", p, b1, true},
      {"element boundary in block 1", p, b1 + 40 * 123, true},
      {"last byte of block 1", p, b1 + 40 * 500 - 1, true},
      {"just past block 1", p, b1 + 40 * 500, false},
      {"block 1's entry links", p, b1 - 1, false},
      {"first byte of block 2", p, b2, true},
      {"last byte of block 2", p, b2 + 40 * 500 - 1, true},
      {"another pool's element", p, o1, false},
      {"own element, other pool", other, o1, true},
      {"list of pools as a pool", listHeader, b1, false},
      {"list of pools as a pool, its own address", listHeader, listHeader, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CellValid(c.pool, c.address), c.valid) << c.what;
}

TEST_F(PoolTest, TerminatedPoolLeavesTheListAndIsRefused) {
  FreeqPool* keep = Make(16, 10);
  FreeqPool* gone;
  FreeqInit(16, 10, gone);  // terminated here, not by TearDown
  ASSERT_NE(gone, nullptr);
  void* goneEl;
  void* keepEl;
  GetFreeqEl(gone, goneEl);
  GetFreeqEl(keep, keepEl);
  // Read now, because FreeqTerm frees the pool and its owner field with it.
  QHead* list = gone->owner;
  ASSERT_EQ(QFirst(*list), gone);
  const std::uint32_t before = list->count;

  FreeqTerm(gone);
  EXPECT_EQ(list->count, before - 1);
  EXPECT_EQ(QFirst(*list), keep);
  // No pool may be made between the termination and this check: it could receive the freed address
  // and count as live.
  EXPECT_FALSE(CellValid(gone, goneEl));  // only compared, never read
  EXPECT_TRUE(CellValid(keep, keepEl));
}

}  // namespace
