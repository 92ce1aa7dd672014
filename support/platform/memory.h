// Memory from the system: large buffers for whole files, and the address
// range of the storage manager, reserved without access and committed page
// by page.
#pragma once
#include <cstddef>

namespace sys {

inline constexpr std::size_t kPageSize = 4096;

// Large buffers (anonymous mappings). Null when the system refuses.
void* LargeAlloc(std::size_t size);
void LargeFree(void* block, std::size_t size);

// Reserves `size` bytes of address space with no access; null if refused.
void* Reserve(std::size_t size);
// Makes the pages that hold [start, start + size) readable and writable.
bool Commit(void* start, std::size_t size);
// Returns the pages wholly inside [start, start + size) to the system and
// removes their access.
void Decommit(void* start, std::size_t size);
void Release(void* start, std::size_t size);
// Whether the page that holds `address`, inside a reserved range, is
// committed. Safe to call from a signal handler.
bool PageCommitted(const void* address);

}  // namespace sys
