// Memory from the system: large buffers for whole files, and the address
// range of the storage manager, reserved without access and committed page
// by page.
#pragma once
#include <cstddef>

// Defined in a build under AddressSanitizer (gcc and clang say it apart).
#if defined(__SANITIZE_ADDRESS__)
#define TORVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVEX_ASAN 1
#endif
#endif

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

// Whether this is the AddressSanitizer build.
#ifdef TORVEX_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
// Under AddressSanitizer, mark [start, start + size) unusable or usable
// again, so that the sanitizer checks the storage manager's heap as it
// checks malloc's; otherwise they do nothing. A poisoned range should end on
// a multiple of 8: the sanitizer leaves a last partial 8 bytes usable.
void PoisonRange(const void* start, std::size_t size);
void UnpoisonRange(const void* start, std::size_t size);

}  // namespace sys
