#include "support/platform/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>

#ifdef TORVEX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sys {

void* LargeAlloc(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void LargeFree(void* block, std::size_t size) {
  if (block != nullptr) ::munmap(block, size);
}

#ifdef TORVEX_ASAN
void PoisonRange(const void* start, std::size_t size) { ASAN_POISON_MEMORY_REGION(start, size); }
void UnpoisonRange(const void* start, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(start, size); }
#else
void PoisonRange(const void*, std::size_t) {}
void UnpoisonRange(const void*, std::size_t) {}
#endif

namespace {

// Every reserved range keeps one bit per page telling whether the page is
// committed, so that the fault handler can ask without a system call and
// without allocating. A slot is published by storing its base last and
// withdrawn by clearing the base first; a handler that runs in between sees
// either the whole slot or none of it. The bits are single-byte atomics so
// that a handler reading them never sees a torn value.
struct Range {
  std::atomic<std::uintptr_t> base{0};  // 0: slot unused
  std::size_t pages = 0;
  std::atomic<std::uint8_t>* bits = nullptr;
};

constexpr int kMaxRanges = 32;
Range Ranges[kMaxRanges];

std::uintptr_t PageDown(std::uintptr_t a) { return a & ~(std::uintptr_t{kPageSize} - 1); }
std::uintptr_t PageUp(std::uintptr_t a) { return PageDown(a + kPageSize - 1); }

Range* RangeOf(std::uintptr_t a) {
  for (Range& r : Ranges) {
    const std::uintptr_t base = r.base.load(std::memory_order_acquire);
    if (base != 0 && a >= base && (a - base) / kPageSize < r.pages) return &r;
  }
  return nullptr;
}

bool Bit(const Range& r, std::size_t page) {
  return (r.bits[page / 8].load(std::memory_order_relaxed) >> (page % 8)) & 1u;
}

// The one thread of the program is the only writer, so a load and a store
// serve; the handler only reads.
void SetBit(Range& r, std::size_t page, bool on) {
  std::atomic<std::uint8_t>& b = r.bits[page / 8];
  const auto mask = static_cast<std::uint8_t>(1u << (page % 8));
  const std::uint8_t v = b.load(std::memory_order_relaxed);
  b.store(static_cast<std::uint8_t>(on ? v | mask : v & ~mask), std::memory_order_relaxed);
}

// The pages [first, last) of r that the page span [lo, hi) covers.
void PagesIn(const Range& r, std::uintptr_t lo, std::uintptr_t hi, std::size_t& first, std::size_t& last) {
  const std::uintptr_t base = r.base.load(std::memory_order_relaxed);
  const std::uintptr_t end = base + r.pages * kPageSize;
  first = (lo < base ? 0 : lo - base) / kPageSize;
  last = ((hi > end ? end : hi) - base) / kPageSize;
}

// Whether every page of [lo, hi) is known to be in the state `committed`,
// so that no system call is needed; `first` and `last` receive the range's
// page numbers.
bool AllPages(const Range& r, std::uintptr_t lo, std::uintptr_t hi, bool committed, std::size_t& first,
              std::size_t& last) {
  PagesIn(r, lo, hi, first, last);
  std::size_t p = first;
  while (p < last && Bit(r, p) == committed) ++p;
  return p == last && hi - lo == (last - first) * kPageSize;
}

}  // namespace

void* Reserve(std::size_t size) {
  size = PageUp(size);
  if (size == 0) return nullptr;
  Range* slot = nullptr;
  for (Range& r : Ranges) {
    if (r.base.load(std::memory_order_relaxed) == 0) {
      slot = &r;
      break;
    }
  }
  if (slot == nullptr) return nullptr;  // more ranges than anyone needs
  const std::size_t pages = size / kPageSize;
  auto* bits = new (std::nothrow) std::atomic<std::uint8_t>[(pages + 7) / 8]();
  if (bits == nullptr) return nullptr;
  void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    delete[] bits;
    return nullptr;
  }
  slot->pages = pages;
  slot->bits = bits;
  slot->base.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_release);
  return p;
}

bool Commit(void* start, std::size_t size) {
  if (size == 0) return true;
  const auto a = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t lo = PageDown(a);
  const std::uintptr_t hi = PageUp(a + size);
  Range* r = RangeOf(lo);
  std::size_t first = 0;
  std::size_t last = 0;
  // Most requests land on pages that an earlier chunk committed already:
  // no system call for them.
  if (r != nullptr && AllPages(*r, lo, hi, true, first, last)) return true;
  if (::mprotect(reinterpret_cast<void*>(lo), hi - lo, PROT_READ | PROT_WRITE) != 0) return false;
  if (r != nullptr)
    for (std::size_t p = first; p < last; ++p) SetBit(*r, p, true);
  return true;
}

void Decommit(void* start, std::size_t size) {
  const auto a = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t lo = PageUp(a);
  const std::uintptr_t hi = PageDown(a + size);
  if (lo >= hi) return;
  Range* r = RangeOf(lo);
  std::size_t first = 0;
  std::size_t last = 0;
  if (r != nullptr) {
    if (AllPages(*r, lo, hi, false, first, last)) return;  // nothing committed there
    // Cleared before the pages go, so that a fault in between is not taken
    // for a readable page.
    for (std::size_t q = first; q < last; ++q) SetBit(*r, q, false);
  }
  ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
  ::mprotect(reinterpret_cast<void*>(lo), hi - lo, PROT_NONE);
}

void Release(void* start, std::size_t size) {
  if (start == nullptr) return;
  const auto a = reinterpret_cast<std::uintptr_t>(start);
  for (Range& r : Ranges) {
    if (r.base.load(std::memory_order_relaxed) != a) continue;
    r.base.store(0, std::memory_order_release);
    delete[] r.bits;
    r.bits = nullptr;
    r.pages = 0;
    break;
  }
  // A later mapping at these addresses must not inherit the manager's poison.
  UnpoisonRange(start, PageUp(size));
  ::munmap(start, PageUp(size));
}

bool PageCommitted(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  const Range* r = RangeOf(a);
  if (r == nullptr) return false;
  return Bit(*r, (a - r->base.load(std::memory_order_relaxed)) / kPageSize);
}

}  // namespace sys
