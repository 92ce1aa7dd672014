// A run journal TORVEX.JNL (the input) found in the base directory: a Run
// repairs from it and then works, on the index targets' store, put back
// before each input. The journal is outside input like the store: no record
// may lead the repair to change anything outside it.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/index_store.h"

namespace {

const fuzz::IndexStore* store = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup();
  store = &fuzz::MakeIndexStore(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RunJournalInput(*store, data, size);
  return 0;
}
