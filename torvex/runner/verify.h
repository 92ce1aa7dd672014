// Verify mode: the deep check of a store, which changes nothing. Every
// folder discovery found is compared with its index and its archive, and
// each problem is named with its file and its fix.
#pragma once
#include <cstdint>

// Checks the store and logs what it finds, then a summary line; the exit
// code: 0 when the store is whole, 4 when a problem was found. Ends the
// program ("Store in use.") when a Run or Force holds the store.
std::uint32_t VerifyStore();
