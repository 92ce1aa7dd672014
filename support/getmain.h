// The buddy allocator behind ALLOCATE: power-of-two chunks of 16 bytes to
// 512 KiB over one address range that is reserved whole and committed page
// by page. Every chunk, free or allocated, has a descriptor; a bitmap marks
// the first unit of every allocated chunk, so that a freed chunk finds a
// free buddy to merge with. Report_StorMan checks the lists and prints them.
//
// Range layout, from the bottom: the chunk area, the bitmap (from a page
// boundary), the first descriptor page (the top kDescPageSize bytes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/queue.h"

inline constexpr std::size_t kUnit = 16;         // bytes per allocation unit
inline constexpr int kClasses = 16;              // class c holds 16 << c bytes
inline constexpr std::size_t kMaxChunk = kUnit << (kClasses - 1);  // 524,288

// A chunk descriptor. It is a queue entry, so that the queue operations
// link it onto the free list of its class or onto the allocated list, but it
// has no data area. Its owner word holds the chunk's first byte: only for
// the length of a removal does the manager put the list header there (Mqrem
// finds the queue through it). The word where an entry keeps its data
// pointer holds the status and the class in its first two bytes.
struct StorQE : QEnt {
  std::byte* Chunk() const { return reinterpret_cast<std::byte*>(owner); }
  void SetChunk(std::byte* a) { owner = reinterpret_cast<QHead*>(a); }
  char Status() const { return static_cast<char>(Tag()[0]); }  // 'A' or 'F'
  void SetStatus(char s) { Tag()[0] = static_cast<unsigned char>(s); }
  int Class() const { return Tag()[1]; }
  void SetClass(int c) { Tag()[1] = static_cast<unsigned char>(c); }

 private:
  unsigned char* Tag() { return reinterpret_cast<unsigned char*>(&data); }
  const unsigned char* Tag() const { return reinterpret_cast<const unsigned char*>(&data); }
};

// Descriptor pages: one slot for the link to the next page, then
// kDescPerPage descriptors. The first page is the top of the range; later
// ones are chunks of the chunk area and are never freed.
inline constexpr std::size_t kDescSlot = 32;
inline constexpr std::size_t kDescPageSize = 8192;
inline constexpr std::size_t kDescPerPage = kDescPageSize / kDescSlot - 1;  // 255
// A new page is taken by the allocation that leaves this many or fewer free
// descriptors: enough for the splits of the next request.
inline constexpr std::uint32_t kDescRefill = 16;

struct DescPage {
  DescPage* next;  // null in the last page
  std::byte unusedSlot[kDescSlot - sizeof(DescPage*)];
  StorQE desc[kDescPerPage];
};

using StorLockProc = void (*)(void* mutex);

inline constexpr std::uint32_t kStorInternal = 8;  // StorMan::flags

// The control block. Storage allocates StorManSize bytes for it.
struct StorMan {
  std::byte* bitmap;       // one bit per unit of the usable range
  std::byte* areaStart;    // first byte of the chunk area, a multiple of 16
  std::size_t usable;      // bytes from areaStart to the end of the usable range
  std::uint32_t largest;   // kMaxChunk
  std::uint32_t flags;     // kStorInternal while a descriptor page is allocated
  std::size_t inUse;       // class sizes of all allocated chunks
  DescPage* pages;         // descriptor page chain, newest first
  StorQE* freeDesc;        // free descriptor slots, linked through next
  std::uint32_t freeDescCount;
  QHead allocated;         // every AQE, most recent first
  StorLockProc lock;       // called with mutex around every change
  StorLockProc unlock;
  void* mutex;
  QHead freeList[kClasses];  // FQEs of each class, most recently freed first
};

extern std::uint16_t StorManSize;

// No manager.
inline constexpr StorMan* NilStor = nullptr;

// Results of Getstor and Freestor.
enum StorRc : std::uint32_t {
  kStorOk = 0,
  kStorSizeZero = 1,
  kStorTooLarge = 2,
  kStorNoChunk = 3,
  kStorBadDesc = 4,
};

// Lays the manager out over [base, base + size) and carves the chunk area
// into free chunks. 0; 1 when the range cannot even hold the bitmap and the
// first descriptor page.
std::uint32_t Storinit(void* base, std::size_t size, StorMan* sm, void* mutex, StorLockProc lock,
                       StorLockProc unlock);
// A chunk of at least `size` bytes (not cleared) and its descriptor.
std::uint32_t Getstor(void*& chunk, StorQE*& desc, std::size_t size, StorMan* sm);
// Frees the chunk of an allocated descriptor, merging it with free buddies.
std::uint32_t Freestor(StorQE* desc, StorMan* sm);
// The AQE whose chunk starts at `address`, or null (also stored in desc).
StorQE* AQELook(const void* address, StorMan* sm, StorQE*& desc);
// Bytes of the largest free chunk, 0 when none is free.
std::size_t StorMax(const StorMan* sm);
// Whether Getstor can hand out `size` bytes here: a chunk that large is
// free and, should the request leave kDescRefill or fewer descriptors, an
// 8 KiB chunk is left for the new descriptor page (else Getstor ends the
// program, 28H). Storage takes a range where this is false for full.
bool StorFits(const StorMan* sm, std::size_t size);
// Writes byte counts and list checks to standard error; level 1 adds the
// free list lengths, level 2 every descriptor page and free chunk.
void Report_StorMan(StorMan* sm, int level);
