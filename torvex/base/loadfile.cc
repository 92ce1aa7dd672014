/*
 * Reads a whole file into memory, either into a block of its own or into a buffer the caller keeps
 * for the next file. Both entry points go through Load, which presets the outputs to a failure and
 * sets the buffer only once it has memory. A failure prints its reason; an empty file gives a null
 * buffer without a word.
 */
#include "torvex/base/loadfile.h"

#include <string>

#include "support/diag.h"
#include "support/platform/buffers.h"
#include "support/platform/console.h"
#include "support/platform/files.h"
#include "support/storage.h"
#include "support/textio.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"

namespace {

// `reused`: the buffer to load into; null for a block of its own.
void Load(sys::ReusedBuffer* reused, std::size_t extra, std::string_view name, char*& buffer,
          std::uint32_t& length, LoadAccess access, std::uint32_t* code = nullptr) {
  std::uint32_t unused;
  std::uint32_t& why = code != nullptr ? *code : unused;
  why = 0;
  buffer = nullptr;
  length = kLoadOpenFailed;
  std::string path(name);
  sys::File file;
  sys::ApiRet rc =
      access == LoadAccess::kExclusive
          ? file.Open(path, sys::Access::kRead, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting)
          : file.Open(path, sys::Access::kRead, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting);
  if (rc != sys::NO_ERROR) {
    why = rc;
    // OutStr bypasses the LogMode filter, so a failed load is reported in a silent run too.
    OutStr("Unable to open file " + path + ": " + CodeText(rc) + sys::kLineEnd);
    return;
  }
  std::uint64_t size = 0;
  rc = sys::FileSize(file.get(), size);
  if (rc != sys::NO_ERROR) {
    length = kLoadEmpty;
    OutStr("Unable to obtain file length: " + path + ": " + CodeText(rc) + sys::kLineEnd);
    return;
  }
  // A file beyond 4 GiB cannot be held: reported as memory short.
  length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  if (length == 0) return;
  // The size is tested again because length is already capped: a 5 GiB file has length 4294967295
  // and must not be loaded in part.
  void* block = size > 0xFFFFFFFFu ? nullptr : reused != nullptr ? reused->Get(length + extra) : BufAlloc(length);
  if (block == nullptr) {
    OutStr("Unable to allocate bytes = ");
    WrNum(length);
    OutLn();
    return;
  }
  buffer = static_cast<char*>(block);
  LogLine(kDetail, "Loading:", name);
  std::size_t done = 0;
  rc = sys::Read(file.get(), buffer, length, done);
  // A read that ends early without an error fails too; its code is then 0 and the message shows
  // none.
  if (rc != sys::NO_ERROR || done != length) {
    why = rc;
    OutStr("Unable to read entire file " + path + (rc != sys::NO_ERROR ? ": " + CodeText(rc) : std::string()) +
           sys::kLineEnd);
    // Must come before length is overwritten, as BufFree needs the allocated size. A reused buffer
    // stays with its owner.
    if (reused == nullptr) BufFree(buffer, length);
    buffer = nullptr;
    length = kLoadReadFailed;
  }
}

}  // namespace

void LoadFile(std::string_view name, char*& buffer, std::uint32_t& length, LoadAccess access, std::uint32_t* code) {
  Load(nullptr, 0, name, buffer, length, access, code);
}

void LoadFileInto(sys::ReusedBuffer& into, std::size_t extra, std::string_view name, char*& buffer,
                  std::uint32_t& length, LoadAccess access) {
  Load(&into, extra, name, buffer, length, access);
}
