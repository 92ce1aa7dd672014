#include "support/platform/buffers.h"

#include <sys/mman.h>

#include "support/platform/memory.h"

namespace sys {

namespace {

// Grown to a multiple of this, so that indexes of about one size share a
// mapping; every page of it is made present, so not much more.
constexpr std::size_t kStep = 1 << 20;

}  // namespace

ReusedBuffer::~ReusedBuffer() {
  if (block_ != nullptr) ::munmap(block_, capacity_);
}

char* ReusedBuffer::Get(std::size_t size) {
  if (size > capacity_) {
    if (block_ != nullptr) ::munmap(block_, capacity_);
    block_ = nullptr;
    capacity_ = 0;
    std::size_t want = (size + kStep - 1) / kStep * kStep;
    void* p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    block_ = static_cast<char*>(p);
    capacity_ = want;
  }
  // Under AddressSanitizer the bytes past the request are out of bounds, as
  // they were for a block of exactly this size.
  UnpoisonRange(block_, capacity_);
  std::size_t end = (size + 7) / 8 * 8;
  if (end < capacity_) PoisonRange(block_ + end, capacity_ - end);
  return block_;
}

}  // namespace sys
