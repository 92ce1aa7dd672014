// The configuration text through the real compiler, on the bundled sample
// store, then the tree walk in Checkout mode (whatever MODE says), so that
// the selections it compiled meet real index lines. Read-only: the store
// is put back only for what a walk may leave in the scratch directory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/harness.h"
#include "torvex/base/log.h"
#include "tools/storebuilder.h"

namespace {

const fuzz::Snapshot* snapshot = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup();
  // BASE = "store" names it from the work directory.
  storebuilder::WriteSample(fuzz::WorkDir() / "store");
  snapshot = new fuzz::Snapshot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  snapshot->Restore();
  fuzz::BeginRun(kAudit);
  fuzz::Guarded([&] {
    fuzz::Compile(std::string_view(reinterpret_cast<const char*>(data), size), "CHECKOUT");
    fuzz::RunStore();
  });
  return 0;
}
