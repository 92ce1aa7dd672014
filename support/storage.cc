#include "support/storage.h"

#include <mutex>
#include <new>
#include <system_error>

#include "support/diag.h"
#include "support/getmain.h"
#include "support/platform/memory.h"
#include "support/platform/process.h"
#include "support/prgaxiom.h"

static_assert(kLargestChunk == kMaxChunk);

void* HeapStart = nullptr;
std::size_t HeapLength = 0;
HeapRange HeapMore[kMaxHeapMore];
std::atomic<std::size_t> HeapMoreCount{0};

namespace {

// One manager per range, the first range first: requests are met from the
// oldest range that can, so a run that fits the first range allocates
// exactly as with one range alone.
struct Range {
  StorMan* sm;
  std::byte* start;
  std::size_t length;
};
Range Ranges[1 + kMaxHeapMore];
std::size_t RangeCount = 0;

// Owner may request it again: the functions below hold it around the
// managers' calls, which take it once more. A static object cannot fail to be
// created; releasing a held recursive mutex cannot fail either.
std::recursive_mutex StorMutex;

void LockStor(void*) {
  if (Single_Threaded) return;
  try {
    StorMutex.lock();
  } catch (const std::system_error&) {
    AbEnd(0x430);
  }
}

void UnlockStor(void*) {
  if (Single_Threaded) return;
  StorMutex.unlock();
}

void StorageExit() {
  if (RangeCount == 0) return;
  // Withdrawn from the dump before the ranges go.
  HeapMoreCount.store(0, std::memory_order_release);
  HeapStart = nullptr;
  HeapLength = 0;
  while (RangeCount > 0) {
    const Range& r = Ranges[--RangeCount];
    sys::Release(r.start, r.length);
    sys::LargeFree(r.sm, StorManSize);
  }
}

// A manager over a new range of `size` bytes; false when the system
// refuses, with the code the start-up ends the program with.
bool AddRange(std::size_t size, std::uint16_t& failure) {
  void* block = sys::LargeAlloc(StorManSize);
  if (block == nullptr) {
    failure = 0x978;
    return false;
  }
  auto* sm = new (block) StorMan;
  void* range = sys::Reserve(size);
  if (range == nullptr) {
    sys::LargeFree(block, StorManSize);
    failure = 0x878;
    return false;
  }
  if (Storinit(range, size, sm, &StorMutex, LockStor, UnlockStor) != 0) {
    sys::Release(range, size);
    sys::LargeFree(block, StorManSize);
    failure = 0x87A;
    return false;
  }
  Ranges[RangeCount++] = {sm, static_cast<std::byte*>(range), size};
  return true;
}

// A further range as large as the first, within HeapLimit in all.
bool Grow() {
  if (RangeCount == 0 || RangeCount > kMaxHeapMore) return false;
  const std::size_t limit = std::size_t{HeapLimit} * sys::kPageSize;
  if (limit / HeapLength < RangeCount + 1) return false;
  std::uint16_t failure;
  if (!AddRange(HeapLength, failure)) return false;
  const std::size_t n = RangeCount - 2;
  HeapMore[n] = {Ranges[n + 1].start, HeapLength};
  HeapMoreCount.store(n + 1, std::memory_order_release);
  return true;
}

// The program starts the manager in its start-up; test programs and tools
// that never run the start-up get it on their first request.
void Started() {
  if (RangeCount == 0) StorageInit();
}

// A chunk from the oldest range that has one, without reserving another.
bool Take(void*& block, StorQE*& desc, std::size_t size) {
  for (std::size_t i = 0; i < RangeCount; ++i)
    if (StorFits(Ranges[i].sm, size)) return Getstor(block, desc, size, Ranges[i].sm) == kStorOk;
  return false;
}

const Range* RangeOf(const void* block) {
  const auto* b = static_cast<const std::byte*>(block);
  for (std::size_t i = 0; i < RangeCount; ++i)
    if (b >= Ranges[i].start && b < Ranges[i].start + Ranges[i].length) return &Ranges[i];
  return nullptr;
}

}  // namespace

void StorageInit() {
  if (RangeCount != 0) return;
  std::uint16_t failure;
  if (!AddRange(std::size_t{HeapSize} * 4096, failure)) AbEnd(failure);
  HeapStart = Ranges[0].start;
  HeapLength = Ranges[0].length;
  sys::AddExitProc(StorageExit, kStorageExitOrder);
}

void ALLOCATE(void*& block, std::size_t size) {
  Started();
  if (size == 0 || size > kLargestChunk) AbEnd(0xB2);
  LockStor(nullptr);
  StorQE* desc = nullptr;
  for (;;) {
    // Under AddressSanitizer the bytes past the request stay poisoned, and
    // a unit more is asked for when it can be had, so that a write just
    // past a record cannot land unseen in a neighbouring chunk in use.
    if (sys::kAddressSanitizer && size <= kLargestChunk - kUnit && Take(block, desc, size + kUnit)) break;
    if (Take(block, desc, size)) break;
    if (Grow()) continue;
    // No range can be added: what one range alone would do, the end of the
    // program with 0B2H (or 28H when only the descriptors ran out).
    std::size_t i = 0;
    while (i < RangeCount && Getstor(block, desc, size, Ranges[i].sm) != kStorOk) ++i;
    if (i == RangeCount) AbEnd(0xB2);
    break;
  }
  UnlockStor(nullptr);
  if (sys::kAddressSanitizer)
    sys::PoisonRange(static_cast<std::byte*>(block) + size, (kUnit << desc->Class()) - size);
}

void DEALLOCATE(void* block, std::size_t) {
  Started();
  LockStor(nullptr);
  const Range* r = RangeOf(block);
  StorQE* desc;
  if (r == nullptr || AQELook(block, r->sm, desc) == nullptr) AbEnd(0x478);
  if (Freestor(desc, r->sm) != kStorOk) AbEnd(0x378);
  UnlockStor(nullptr);
}

bool Available(std::size_t size) {
  Started();
  LockStor(nullptr);
  bool ok = false;
  for (std::size_t i = 0; i < RangeCount && !ok; ++i) ok = StorFits(Ranges[i].sm, size);
  if (!ok && size <= kLargestChunk) ok = Grow();
  UnlockStor(nullptr);
  return ok;
}

void* BufAlloc(std::size_t size) {
  if (size <= kLargestChunk) {
    if (!Available(size)) return nullptr;
    void* p;
    ALLOCATE(p, size);
    return p;
  }
  return sys::LargeAlloc(size);
}

void BufFree(void* block, std::size_t size) {
  if (size <= kLargestChunk)
    DEALLOCATE(block, size);
  else
    sys::LargeFree(block, size);
}
