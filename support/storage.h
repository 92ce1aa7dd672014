// The program-wide allocation interface. Every record, queue entry, pool and
// stored string comes from here. When the ranges reserved so far are full a
// further one is reserved (HeapSize pages each, HeapLimit pages in all); a
// request that still cannot be met ends the program through AbEnd (code
// 0B2H): an allocation never returns failure.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// The largest request the allocator meets.
inline constexpr std::size_t kLargestChunk = 524288;

// Start-up of the storage module (after the program settings): reserves
// the first range and starts its manager; the exit list releases them all.
void StorageInit();
// The exit list releases the range at this order; a module that keeps
// pointers into it forgets them before (a lower order), so that a start
// after the exit list (a harness's next run) begins afresh.
inline constexpr unsigned kStorageExitOrder = 127;

// The first range, and the further ones in the order they were reserved,
// for the dump of the fault handler: HeapMoreCount is raised only once its
// entry is written.
extern void* HeapStart;
extern std::size_t HeapLength;
struct HeapRange {
  void* start;
  std::size_t length;
};
inline constexpr std::size_t kMaxHeapMore = 31;
extern HeapRange HeapMore[kMaxHeapMore];
extern std::atomic<std::size_t> HeapMoreCount;

void ALLOCATE(void*& block, std::size_t size);
template <class T>
void ALLOCATE(T*& block, std::size_t size) {
  void* p;
  ALLOCATE(p, size);
  block = static_cast<T*>(p);
}
// Frees the chunk that starts at `block`; `size` is not used.
void DEALLOCATE(void* block, std::size_t size);
// True when a chunk of `size` bytes can be had, from a further range if
// need be (which it then reserves).
bool Available(std::size_t size);

// Whole-file buffers: up to kLargestChunk from the allocator, larger ones
// from the platform's large-buffer path. Returns null when memory is short.
void* BufAlloc(std::size_t size);
void BufFree(void* block, std::size_t size);
