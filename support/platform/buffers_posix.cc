#include "support/platform/buffers.h"

#include <sys/mman.h>

#include "support/platform/memory.h"

namespace sys {

namespace {

// Grown in steps of at least this much, so that folders of slowly rising
// size do not each map the buffer anew.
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
    std::size_t want = (size + size / 4 + kStep - 1) / kStep * kStep;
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
