#include "support/prgaxiom.h"

namespace {

// Pages of 4096 bytes: 112 MiB a range. A run keeps every record, message
// identifier and kept index line to its end: some hundred bytes for each
// message of the store, too much for 16 MiB once a store holds a hundred
// thousand messages. The start-up carves the range into 226 free chunks,
// each with a descriptor from the one first descriptor page of 255; the
// first request may take up to 15 of the rest for its splits, which caps
// a range near 120 MiB, so a larger store gets further ranges of this
// size. Whole-file buffers above 512 KiB do not come from here.
constexpr std::uint32_t kHeapSize = 28672;
// 2 GiB: eighteen ranges, some ten million messages re-indexed in one run.
// A run that needs more is stopped rather than left to exhaust the machine.
constexpr std::uint32_t kHeapLimit = 524288;
constexpr bool kSingleThreaded = true;
constexpr bool kKeyBoardUsed = false;

}  // namespace

// Set before start-up too, so that nothing reads a setting that was never
// given.
std::uint32_t HeapSize = kHeapSize;
std::uint32_t HeapLimit = kHeapLimit;
bool Single_Threaded = kSingleThreaded;
bool KeyBoard_Used = kKeyBoardUsed;

void PrgAxiomInit() {
  HeapSize = kHeapSize;
  HeapLimit = kHeapLimit;
  Single_Threaded = kSingleThreaded;
  KeyBoard_Used = kKeyBoardUsed;
}
