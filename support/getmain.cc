#include "support/getmain.h"

#include <cstring>
#include <new>

#include "support/diag.h"
#include "support/platform/memory.h"

static_assert(sizeof(StorQE) == kDescSlot, "a descriptor fills one slot");
static_assert(sizeof(DescPage) == kDescPageSize, "a descriptor page is one chunk");

std::uint16_t StorManSize = sizeof(StorMan);

namespace {

constexpr std::size_t kBitmapAlign = 4096;  // the bitmap starts on a page
constexpr std::size_t kDecommitFrom = 65536;  // free chunks this large give their pages back

constexpr std::size_t ClassSize(int c) { return kUnit << c; }

std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Unit numbers count from the chunk area start. The bitmap holds the bit of
// unit u in byte u / 8, the most significant bit first.
std::size_t UnitOf(const StorMan* sm, const std::byte* a) {
  return static_cast<std::size_t>(a - sm->areaStart) / kUnit;
}

bool StartBit(const StorMan* sm, std::size_t u) {
  return (std::to_integer<unsigned>(sm->bitmap[u / 8]) >> (7 - u % 8)) & 1u;
}

void SetStartBit(StorMan* sm, std::size_t u, bool on) {
  const auto mask = std::byte(0x80u >> (u % 8));
  if (on)
    sm->bitmap[u / 8] |= mask;
  else
    sm->bitmap[u / 8] &= ~mask;
}

void WrAddr(const void* p) { WrXaddr(Addr(p)); }

// Queue operations on descriptors. The third word holds the chunk address;
// the queue operations use it as the owner, so it is swapped for the list
// header around every call and put back afterwards.
void Push(QHead& q, StorQE* d) {
  std::byte* chunk = d->Chunk();
  Mqpsh(q, d);
  d->SetChunk(chunk);
}

bool Remove(QHead& q, StorQE* d) {
  std::byte* chunk = d->Chunk();
  d->owner = &q;
  QEnt* removed = Mqrem(d);
  d->SetChunk(chunk);
  return removed != nullptr;
}

StorQE* First(const QHead& q) { return static_cast<StorQE*>(static_cast<QEnt*>(q.ring.next)); }

StorQE* NewDesc(StorMan* sm) {
  StorQE* d = sm->freeDesc;
  if (d == nullptr) AbEnd(0x18);
  sm->freeDesc = static_cast<StorQE*>(static_cast<QEnt*>(d->next));
  --sm->freeDescCount;
  return d;
}

void DropDesc(StorMan* sm, StorQE* d) {
  d->next = sm->freeDesc;
  d->prev = nullptr;
  sm->freeDesc = d;
  ++sm->freeDescCount;
}

void AddFreeChunk(StorMan* sm, std::byte* chunk, int c) {
  StorQE* d = NewDesc(sm);
  d->SetChunk(chunk);
  d->SetClass(c);
  d->SetStatus('F');
  SetStartBit(sm, UnitOf(sm, chunk), false);
  Push(sm->freeList[c], d);
}

// Links a fresh page at the front of the chain and its descriptors, in
// address order, in front of the free descriptor list.
void AddDescPage(StorMan* sm, void* where) {
  auto* page = new (where) DescPage;
  page->next = sm->pages;
  sm->pages = page;
  for (std::size_t i = kDescPerPage; i-- > 0;) {
    StorQE* d = &page->desc[i];
    d->next = sm->freeDesc;
    d->prev = nullptr;
    sm->freeDesc = d;
  }
  sm->freeDescCount += kDescPerPage;
}

bool InDescPage(const StorMan* sm, const StorQE* d) {
  for (const DescPage* p = sm->pages; p != nullptr; p = p->next) {
    const std::uintptr_t first = Addr(&p->desc[0]);
    if (Addr(d) >= first && Addr(d) < Addr(p) + kDescPageSize) return (Addr(d) - first) % kDescSlot == 0;
  }
  return false;
}

void Lock(StorMan* sm) { sm->lock(sm->mutex); }
void Unlock(StorMan* sm) { sm->unlock(sm->mutex); }

// Walks q from its first entry for at most `limit` entries, testing the
// links of each. A free list is walked to its count, so meeting its header
// early means that the last entry's next link is wrong (`toCount`); the
// allocated list is walked to its header. Returns the entries walked.
std::uint32_t CheckList(const QHead& q, std::uint32_t limit, bool toCount, bool elements) {
  const QLink* prev = &q.ring;
  std::uint32_t n = 0;
  for (; n < limit; ++n) {
    const QLink* cur = prev->next;
    if (cur == &q.ring && !toCount) break;
    if (cur == nullptr || cur == &q.ring) {
      WriteString("Fwd pointer error.");
      WriteLn();
      break;
    }
    if (cur->prev != prev) {
      WriteString("Back pointer error.");
      WriteLn();
    }
    if (elements) {
      WriteString("Element: ");
      WrAddr(static_cast<const StorQE*>(static_cast<const QEnt*>(cur))->Chunk());
      WriteLn();
    }
    prev = cur;
  }
  return n;
}

}  // namespace

std::uint32_t Storinit(void* base, std::size_t size, StorMan* sm, void* mutex, StorLockProc lock,
                       StorLockProc unlock) {
  const std::uintptr_t b = Addr(base);
  const std::uintptr_t start = (b + kUnit - 1) & ~std::uintptr_t{kUnit - 1};
  if (size < start - b) return 1;
  const std::size_t usable = (size - (start - b)) & ~(kUnit - 1);
  const std::size_t bitmapSize = ((usable / kUnit + 7) / 8 + kUnit - 1) & ~(kUnit - 1);
  if (usable < bitmapSize + kDescPageSize + kBitmapAlign) return 1;
  const std::uintptr_t end = start + usable;
  const std::uintptr_t bitmap = (end - bitmapSize - kDescPageSize) & ~std::uintptr_t{kBitmapAlign - 1};
  if (bitmap < start) return 1;

  auto* area = static_cast<std::byte*>(base) + (start - b);
  sm->bitmap = area + (bitmap - start);
  sm->areaStart = area;
  sm->usable = usable;
  sm->largest = kMaxChunk;
  sm->flags = 0;
  sm->inUse = 0;
  sm->pages = nullptr;
  sm->freeDesc = nullptr;
  sm->freeDescCount = 0;
  Mqinit(sm->allocated, 0);
  for (QHead& q : sm->freeList) Mqinit(q, 0);
  sm->lock = lock;
  sm->unlock = unlock;
  sm->mutex = mutex;

  sys::Commit(sm->bitmap, end - bitmap);
  // Cleared explicitly: the range may have served an earlier manager.
  std::memset(sm->bitmap, 0, bitmapSize);
  const std::size_t areaUnits = (bitmap - start) / kUnit;
  for (std::size_t u = areaUnits; u < bitmapSize * 8; ++u) SetStartBit(sm, u, true);

  AddDescPage(sm, area + (usable - kDescPageSize));

  // Largest first from the bottom, so every chunk starts at a multiple of
  // its own size in units, as the buddy arithmetic needs.
  std::size_t u = 0;
  for (int c = kClasses - 1; c >= 0; --c) {
    const std::size_t units = std::size_t{1} << c;
    while (areaUnits - u >= units) {
      std::byte* chunk = area + u * kUnit;
      AddFreeChunk(sm, chunk, c);
      if (ClassSize(c) < 4096) sys::Commit(chunk, ClassSize(c));
      u += units;
    }
  }
  // Only chunks handed out are usable; the bitmap and the first descriptor
  // page lie above the area.
  sys::PoisonRange(area, areaUnits * kUnit);
  return 0;
}

std::uint32_t Getstor(void*& chunk, StorQE*& desc, std::size_t size, StorMan* sm) {
  if (size == 0) return kStorSizeZero;
  if (size > kMaxChunk) return kStorTooLarge;
  const bool internal = (sm->flags & kStorInternal) != 0;
  if (!internal) Lock(sm);

  const std::size_t units = (size + kUnit - 1) / kUnit;
  int want = 0;
  while ((std::size_t{1} << want) < units) ++want;
  int c = want;
  while (c < kClasses && sm->freeList[c].count == 0) ++c;
  if (c == kClasses) {
    if (!internal) Unlock(sm);
    return kStorNoChunk;
  }

  StorQE* d = First(sm->freeList[c]);
  Remove(sm->freeList[c], d);
  std::byte* a = d->Chunk();
  d->SetClass(want);
  d->SetStatus('A');
  sm->inUse += ClassSize(want);
  Push(sm->allocated, d);
  SetStartBit(sm, UnitOf(sm, a), true);

  while (c > want) {
    --c;
    AddFreeChunk(sm, a + ClassSize(c), c);
  }

  sys::Commit(a, ClassSize(want));
  sys::UnpoisonRange(a, ClassSize(want));

  if (sm->freeDescCount <= kDescRefill && !internal) {
    sm->flags |= kStorInternal;
    void* page;
    StorQE* pageDesc;
    if (Getstor(page, pageDesc, kDescPageSize, sm) != kStorOk) AbEnd(0x28);
    sm->flags &= ~kStorInternal;
    AddDescPage(sm, page);
  }

  if (!internal) Unlock(sm);
  chunk = a;
  desc = d;
  return kStorOk;
}

std::uint32_t Freestor(StorQE* desc, StorMan* sm) {
  Lock(sm);
  if (!InDescPage(sm, desc) || desc->Status() != 'A') {
    Unlock(sm);
    return kStorBadDesc;
  }
  int c = desc->Class();
  std::byte* a = desc->Chunk();
  if (c >= kClasses || Addr(a) < Addr(sm->areaStart) || Addr(a) > Addr(sm->bitmap) ||
      ClassSize(c) > Addr(sm->bitmap) - Addr(a)) {
    Unlock(sm);
    AbEnd(0x48);
  }
  std::size_t u = UnitOf(sm, a);
  if (!StartBit(sm, u)) {
    Unlock(sm);
    AbEnd(0x38);
  }
  SetStartBit(sm, u, false);
  sm->inUse -= ClassSize(c);
  sys::PoisonRange(a, ClassSize(c));

  for (; c < kClasses - 1; ++c) {
    const std::size_t buddy = u ^ (std::size_t{1} << c);
    if (StartBit(sm, buddy)) break;
    const std::byte* buddyChunk = sm->areaStart + buddy * kUnit;
    QHead& list = sm->freeList[c];
    StorQE* f = nullptr;
    for (QLink* l = list.ring.next; l != &list.ring; l = l->next) {
      auto* e = static_cast<StorQE*>(static_cast<QEnt*>(l));
      if (e->Chunk() == buddyChunk) {
        f = e;
        break;
      }
    }
    if (f == nullptr) break;
    if (!Remove(list, f)) AbEnd(0x8);
    DropDesc(sm, f);
    if (buddy < u) u = buddy;
  }

  if (!Remove(sm->allocated, desc)) AbEnd(0x8);
  a = sm->areaStart + u * kUnit;
  desc->SetClass(c);
  desc->SetStatus('F');
  desc->SetChunk(a);
  if (ClassSize(c) >= kDecommitFrom) sys::Decommit(a, ClassSize(c));
  Push(sm->freeList[c], desc);
  Unlock(sm);
  return kStorOk;
}

StorQE* AQELook(const void* address, StorMan* sm, StorQE*& desc) {
  desc = nullptr;
  for (QLink* l = sm->allocated.ring.next; l != &sm->allocated.ring; l = l->next) {
    auto* e = static_cast<StorQE*>(static_cast<QEnt*>(l));
    if (e->Chunk() == address) {
      desc = e;
      break;
    }
  }
  return desc;
}

std::size_t StorMax(const StorMan* sm) {
  for (int c = kClasses - 1; c >= 0; --c)
    if (sm->freeList[c].count != 0) return ClassSize(c);
  return 0;
}

bool StorFits(const StorMan* sm, std::size_t size) {
  if (size > kMaxChunk) return false;
  const std::size_t units = size == 0 ? 1 : (size + kUnit - 1) / kUnit;
  int want = 0;
  while ((std::size_t{1} << want) < units) ++want;
  int c = want;
  while (c < kClasses && sm->freeList[c].count == 0) ++c;
  if (c == kClasses) return false;
  // The splits take one descriptor each.
  if (sm->freeDescCount > kDescRefill + static_cast<std::uint32_t>(c - want)) return true;
  constexpr int kPageClass = 9;
  static_assert(ClassSize(kPageClass) == kDescPageSize);
  // A split from above the page's class leaves a chunk it can be cut from.
  if (c > kPageClass) return true;
  for (int k = kPageClass; k < kClasses; ++k)
    if (sm->freeList[k].count > (k == c ? 1u : 0u)) return true;
  return false;
}

void Report_StorMan(StorMan* sm, int level) {
  WriteLn();
  WriteString("Bytes in use: ");
  WrNum(static_cast<std::uint32_t>(sm->inUse));
  WriteLn();

  std::uint32_t pages = 0;
  for (const DescPage* p = sm->pages; p != nullptr; p = p->next) {
    if (level > 1) {
      WriteString("AQE/FQE block at ");
      WrAddr(p);
      WriteLn();
    }
    ++pages;
  }
  WrNum(static_cast<std::uint32_t>(pages * kDescPageSize));
  WriteString(" bytes in AQE/FQE blocks.");
  WriteLn();

  for (int c = 0; c < kClasses; ++c) {
    const QHead& q = sm->freeList[c];
    if (level > 0) {
      WriteString("Size: ");
      WrNum(static_cast<std::uint32_t>(ClassSize(c)));
      WriteString(" bytes; Num of blocks: ");
      WrNum(q.count);
      WriteLn();
    }
    CheckList(q, q.count, true, level > 1);
  }

  // One entry more than the count is enough to show that the count is wrong
  // without following a ring that never returns to its header.
  const std::uint32_t walked = CheckList(sm->allocated, sm->allocated.count + 1, false, false);
  if (walked != sm->allocated.count) {
    WriteString(" Invalid aqelist count ");
    WrNum(sm->allocated.count);
    WriteLn();
  }
}
