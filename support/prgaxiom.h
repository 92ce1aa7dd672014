// Program-wide settings read at start-up by the storage manager.
#pragma once
#include <cstdint>

// Size of the storage manager's address range in 4096-byte pages.
extern std::uint32_t HeapSize;
// The storage manager's lock and unlock procedures do nothing when true.
extern bool Single_Threaded;
// Kept for the runtime; nothing in this port reads the keyboard.
extern bool KeyBoard_Used;

void PrgAxiomInit();
