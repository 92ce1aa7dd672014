// Until the program's own allocator is in place, chunks come from the
// system allocator behind the same interface and the same limits.
#include "support/storage.h"

#include <cstdlib>

#include "support/diag.h"
#include "support/platform/memory.h"

void StorageInit() {}

void ALLOCATE(void*& block, std::size_t size) {
  if (size == 0 || size > kLargestChunk) AbEnd(0xB2);
  block = std::malloc(size);
  if (block == nullptr) AbEnd(0xB2);
}

void DEALLOCATE(void* block, std::size_t) {
  if (block == nullptr) AbEnd(0x478);
  std::free(block);
}

bool Available(std::size_t size) { return size <= kLargestChunk; }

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
