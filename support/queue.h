// The one list type: a circular doubly linked queue whose header is the
// sentinel, with entries that carry a fixed-size data area behind their
// links; and fixed-size element pools carved from large blocks.
#pragma once
#include <cstddef>
#include <cstdint>

// The links shared by headers and entries: a header's ring is the sentinel,
// its next the first entry and its prev the last.
struct QLink {
  QLink* next;
  QLink* prev;
};

struct QHead {
  QLink ring;  // ring.next: first entry, ring.prev: last; &ring when empty
  std::uint32_t count;
  std::uint32_t dataSize;  // data area of every entry NewQEnt makes for it
};

struct QEnt : QLink {  // next, prev: null while not linked
  QHead* owner;        // queue made for or last linked into; kept on removal
  void* data;          // the data area, right behind the entry
};

void QueueInit();  // module start-up: the list of pools

void Mqinit(QHead& q, std::uint32_t dataSize);
void Mqadd(QHead& q, QEnt* e);
void Mqpsh(QHead& q, QEnt* e);
// Removes e from its owner queue; null when the queue does not hold it.
QEnt* Mqrem(QEnt* e);
QEnt* Mqpop(QHead& q);
// Makes an unlinked entry for q and returns its data area (not cleared).
void* NewQEnt(QEnt*& e, QHead& q);
template <class T>
T* NewQEnt(QEnt*& e, QHead& q) {
  return static_cast<T*>(NewQEnt(e, q));
}
// Frees an unlinked entry (links plus its owner's data size).
void DisposeQEnt(QEnt* e);

// Walking: the first entry, the one after e; null at the end. To drop an
// entry during a walk, take QNext first, then Mqrem and DisposeQEnt.
QEnt* QFirst(const QHead& q);
QEnt* QNext(const QEnt* e);
// The data area of a walked entry, typed.
template <class T>
T* QData(const QEnt* e) {
  return static_cast<T*>(e->data);
}

struct FreeqPool : QEnt {  // the pool is an entry of the list of pools
  std::uint32_t elemSize;
  std::uint32_t perBlock;
  QHead blocks;     // data size elemSize * perBlock
  void* freeList;   // first free element; its first word links the next
};

// pool := null when elemSize is below 8.
void FreeqInit(std::uint32_t elemSize, std::uint32_t perBlock, FreeqPool*& pool);
void FreeqTerm(FreeqPool* pool);
void GetFreeqEl(FreeqPool* pool, void*& element);
void FreeqEl(FreeqPool* pool, void* element);
bool CellValid(FreeqPool* pool, const void* address);
