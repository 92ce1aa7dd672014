#include "torvex/base/strstore.h"

#include "support/storage.h"
#include "torvex/base/log.h"
#include "torvex/base/texthelp.h"

namespace {

// Full blocks are kept on a chain so that Free_Str can return them.
struct StrBlockLink {
  StrBlockLink* prev;
  char* block;
};

char* StrBuf = nullptr;
std::uint32_t used = 0;
StrBlockLink* full = nullptr;

}  // namespace

void StrStoreInit() {
  ALLOCATE(StrBuf, kStrBlock);
  used = 0;
  full = nullptr;
}

char* Str_Store(const char* text, std::size_t n) {
  if (used + n + 1 >= kStrBlock) {
    // A further block, where one block used to end the run; the last byte
    // of a block stays unused as before.
    if (n + 1 >= kStrBlock || !Available(kStrBlock)) Errout("String buffer exhausted.");
    StrBlockLink* link;
    ALLOCATE(link, sizeof *link);
    *link = {full, StrBuf};
    full = link;
    ALLOCATE(StrBuf, kStrBlock);
    used = 0;
  }
  char* copy = StrBuf + used;
  StrNcpy(copy, text, n);
  used += static_cast<std::uint32_t>(n + 1);
  return copy;
}

void Free_Str() {
  if (StrBuf != nullptr) DEALLOCATE(StrBuf, kStrBlock);
  StrBuf = nullptr;
  while (full != nullptr) {
    StrBlockLink* prev = full->prev;
    DEALLOCATE(full->block, kStrBlock);
    DEALLOCATE(full, sizeof *full);
    full = prev;
  }
  used = 0;
}

std::uint32_t StrUsed() { return used; }
