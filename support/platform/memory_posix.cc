#include "support/platform/memory.h"

#include <sys/mman.h>

namespace sys {

void* LargeAlloc(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void LargeFree(void* block, std::size_t size) {
  if (block != nullptr) ::munmap(block, size);
}

}  // namespace sys
