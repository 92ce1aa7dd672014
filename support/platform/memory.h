// Large buffers straight from the system (anonymous mappings), for the
// whole-file buffers that exceed the storage manager's largest chunk.
#pragma once
#include <cstddef>

namespace sys {

// Null when the system refuses.
void* LargeAlloc(std::size_t size);
void LargeFree(void* block, std::size_t size);

}  // namespace sys
