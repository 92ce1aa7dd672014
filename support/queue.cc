#include "support/queue.h"

#include <cstring>
#include <limits>

#include "support/storage.h"

namespace {

// Every pool FreeqInit made, newest first; CellValid trusts only these.
QHead FreeqList;

// Free elements may sit at any byte offset (an element size need not be a
// multiple of the pointer size), so their link word is copied, not cast.
void* LinkOf(const void* element) {
  void* next;
  std::memcpy(&next, element, sizeof next);
  return next;
}

void SetLink(void* element, void* next) {
  std::memcpy(element, &next, sizeof next);
}

}  // namespace

void QueueInit() { Mqinit(FreeqList, 0); }

void Mqinit(QHead& q, std::uint32_t dataSize) {
  q.ring.next = &q.ring;
  q.ring.prev = &q.ring;
  q.count = 0;
  q.dataSize = dataSize;
}

void Mqadd(QHead& q, QEnt* e) {
  e->next = &q.ring;
  e->prev = q.ring.prev;
  q.ring.prev->next = e;
  q.ring.prev = e;
  e->owner = &q;
  ++q.count;
}

void Mqpsh(QHead& q, QEnt* e) {
  e->prev = &q.ring;
  e->next = q.ring.next;
  q.ring.next->prev = e;
  q.ring.next = e;
  e->owner = &q;
  ++q.count;
}

QEnt* Mqrem(QEnt* e) {
  QHead& q = *e->owner;
  // Walk at most count entries so that a stale or foreign entry is refused
  // instead of corrupting the ring.
  const QLink* l = q.ring.next;
  for (std::uint32_t i = 0; i < q.count && l != &q.ring; ++i, l = l->next) {
    if (l != e) continue;
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = nullptr;
    e->prev = nullptr;
    --q.count;
    return e;
  }
  return nullptr;
}

QEnt* Mqpop(QHead& q) {
  if (q.count == 0) return nullptr;
  return Mqrem(static_cast<QEnt*>(q.ring.next));
}

void* NewQEnt(QEnt*& e, QHead& q) {
  ALLOCATE(e, sizeof(QEnt) + q.dataSize);
  e->next = nullptr;
  e->prev = nullptr;
  e->owner = &q;
  e->data = reinterpret_cast<unsigned char*>(e) + sizeof(QEnt);
  return e->data;
}

void DisposeQEnt(QEnt* e) { DEALLOCATE(e, sizeof(QEnt) + e->owner->dataSize); }

QEnt* QFirst(const QHead& q) {
  if (q.ring.next == &q.ring) return nullptr;
  return static_cast<QEnt*>(q.ring.next);
}

QEnt* QNext(const QEnt* e) {
  if (e->next == &e->owner->ring) return nullptr;
  return static_cast<QEnt*>(e->next);
}

// An elements-per-block of 0 is taken as 1, so that every block holds an
// element and GetFreeqEl always has one to hand out. A block too large for
// a 32-bit data size is recorded as the largest size, which the storage
// manager refuses when the first block is made.
void FreeqInit(std::uint32_t elemSize, std::uint32_t perBlock, FreeqPool*& pool) {
  pool = nullptr;
  if (elemSize < 8) return;
  if (perBlock == 0) perBlock = 1;
  const std::uint64_t blockSize = std::uint64_t{elemSize} * perBlock;
  constexpr std::uint64_t kMaxData = std::numeric_limits<std::uint32_t>::max();
  FreeqPool* p;
  ALLOCATE(p, sizeof(FreeqPool));
  p->next = nullptr;
  p->prev = nullptr;
  p->owner = &FreeqList;
  p->data = nullptr;
  p->elemSize = elemSize;
  p->perBlock = perBlock;
  Mqinit(p->blocks, static_cast<std::uint32_t>(blockSize < kMaxData ? blockSize : kMaxData));
  p->freeList = nullptr;
  Mqpsh(FreeqList, p);
  pool = p;
}

void FreeqTerm(FreeqPool* pool) {
  Mqrem(pool);
  while (QEnt* block = Mqpop(pool->blocks)) DisposeQEnt(block);
  DEALLOCATE(pool, sizeof(FreeqPool));
}

void GetFreeqEl(FreeqPool* pool, void*& element) {
  if (pool->freeList == nullptr) {
    QEnt* block;
    auto* base = static_cast<unsigned char*>(NewQEnt(block, pool->blocks));
    Mqadd(pool->blocks, block);
    // Chained in address order, so a fresh block hands out ascending
    // addresses.
    unsigned char* el = base;
    for (std::uint32_t i = 1; i < pool->perBlock; ++i, el += pool->elemSize)
      SetLink(el, el + pool->elemSize);
    SetLink(el, nullptr);
    pool->freeList = base;
  }
  element = pool->freeList;
  pool->freeList = LinkOf(element);
}

void FreeqEl(FreeqPool* pool, void* element) {
  SetLink(element, pool->freeList);
  pool->freeList = element;
}

bool CellValid(FreeqPool* pool, const void* address) {
  // Identify the pool by address among the live ones before touching it: a
  // terminated pool or the list header must not be read as a pool.
  bool live = false;
  for (QLink* l = FreeqList.ring.next; l != &FreeqList.ring; l = l->next) {
    if (static_cast<FreeqPool*>(static_cast<QEnt*>(l)) == pool) {
      live = true;
      break;
    }
  }
  if (!live) return false;
  const std::uint64_t area = std::uint64_t{pool->elemSize} * pool->perBlock;
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (const QEnt* b = QFirst(pool->blocks); b != nullptr; b = QNext(b)) {
    const auto start = reinterpret_cast<std::uintptr_t>(b->data);
    if (a >= start && a - start < area) return true;
  }
  return false;
}
