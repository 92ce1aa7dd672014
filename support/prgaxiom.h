// Program-wide settings read at start-up by the storage manager.
#pragma once
#include <cstdint>

// Size of the storage manager's first address range in 4096-byte pages;
// each further range, reserved when the ranges so far are full, has as many.
extern std::uint32_t HeapSize;
// Most pages all ranges may hold together: past it a request is refused.
extern std::uint32_t HeapLimit;
// The storage manager's lock and unlock procedures do nothing when true.
extern bool Single_Threaded;
// Kept for the runtime; nothing in this port reads the keyboard.
extern bool KeyBoard_Used;

void PrgAxiomInit();
