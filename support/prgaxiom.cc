#include "support/prgaxiom.h"

namespace {

constexpr std::uint32_t kHeapSize = 4096;  // pages of 4096 bytes: 16 MiB
constexpr bool kSingleThreaded = true;
constexpr bool kKeyBoardUsed = false;

}  // namespace

// Set before start-up too, so that nothing reads a setting that was never
// given.
std::uint32_t HeapSize = kHeapSize;
bool Single_Threaded = kSingleThreaded;
bool KeyBoard_Used = kKeyBoardUsed;

void PrgAxiomInit() {
  HeapSize = kHeapSize;
  Single_Threaded = kSingleThreaded;
  KeyBoard_Used = kKeyBoardUsed;
}
