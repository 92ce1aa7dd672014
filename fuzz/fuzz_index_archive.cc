// A folder's index FOLDER.BAG (the input) through a Checkout and a Run of
// DELETE, MOVE, COPY and ARCHIVE, each selecting every line, on a store
// that is put back before each input. The real zip and unzip run for every
// input whose lines reach the archive: about half the pace of fuzz_index.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/index_store.h"

namespace {

const fuzz::IndexStore* store = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup();
  store = &fuzz::MakeIndexStore(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RunIndexInput(*store, data, size);
  return 0;
}
