// A folder's index FOLDER.BAG (the input) through a Checkout and a Run of
// DELETE, MOVE and COPY, each selecting every line, on a store that is put
// back before each input. Built with FUZZ_ARCHIVE it is fuzz_index_archive,
// which adds ARCHIVE: the real zip and unzip run for every input whose lines
// reach the archive, at about half the pace.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/index_store.h"

namespace {

const fuzz::IndexStore* store = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup();
#ifdef FUZZ_ARCHIVE
  store = &fuzz::MakeIndexStore(true);
#else
  store = &fuzz::MakeIndexStore(false);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RunIndexInput(*store, data, size);
  return 0;
}
