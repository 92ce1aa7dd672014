#include "support/dirlist.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "support/platform/errors.h"
#include "support/platform/files.h"
#include "support/platform/process.h"
#include "support/storage.h"
#include "support/text.h"
#include "support/textio.h"

namespace {

constexpr std::size_t kSearchBuffer = 36864;  // room for 128 entries of the longest names
constexpr std::uint32_t kPerCall = 128;
constexpr std::uint32_t kStackDepth = 5;
constexpr std::size_t kSlotSize = 256;
constexpr int kStackExitCode = 26;

// The entries of one search call, before they are joined into the list.
struct Batch {
  Batch* next;
  char* buffer;
  std::uint32_t bytes;
  std::uint32_t count;
};

using Slot = char[kSlotSize];
Slot* DirStack = nullptr;
std::uint32_t depth = 0;
// One batch is kept from list to list: discovery makes a list of every
// folder's sub-folders, and a search buffer given back each time would be
// taken from the system and returned to it each time.
Batch* spare = nullptr;

Batch* NewBatch() {
  Batch* b = spare;
  spare = nullptr;
  if (b == nullptr) {
    ALLOCATE(b, sizeof(Batch));
    ALLOCATE(b->buffer, kSearchBuffer);
  }
  b->next = nullptr;
  b->bytes = 0;
  b->count = 0;
  return b;
}

void FreeBatches(Batch* b) {
  while (b != nullptr) {
    Batch* next = b->next;
    if (spare == nullptr) {
      spare = b;
    } else {
      DEALLOCATE(b->buffer, kSearchBuffer);
      DEALLOCATE(b, sizeof(Batch));
    }
    b = next;
  }
}

// Counts the batch's bytes along its chain. Its last entry carries no offset;
// it takes its name length + 32 bytes, and unless the batch is the final one
// it is chained over that distance to the first entry of the next batch,
// which is copied right behind it.
void Measure(Batch* b, bool final) {
  std::uint32_t pos = 0;
  for (;;) {
    auto* e = reinterpret_cast<sys::FindBuf3*>(b->buffer + pos);
    std::uint32_t offset = e->oNextEntryOffset;
    if (offset == 0) {
      std::uint32_t own = std::uint32_t{e->cchName} + 32;
      if (!final) e->oNextEntryOffset = own;
      b->bytes = pos + own;
      return;
    }
    pos += offset;
  }
}

sys::FindBuf3* FirstEntry(DirListBlock* list) {
  return reinterpret_cast<sys::FindBuf3*>(reinterpret_cast<char*>(list) + sizeof(DirListBlock));
}

[[noreturn]] void StackFailure(std::string_view message) {
  OutStr(message);
  OutLn();
  sys::ExitProgram(kStackExitCode);
}

}  // namespace

namespace {

// The slots and the kept batch go with the storage manager's range.
void DirListExit() {
  DirStack = nullptr;
  depth = 0;
  spare = nullptr;
}

}  // namespace

void DirListInit() {
  if (DirStack == nullptr) {
    ALLOCATE(DirStack, kStackDepth * kSlotSize);
    sys::AddExitProc(DirListExit, kStorageExitOrder - 1);
  }
  depth = 0;
}

namespace DirList {

DirListBlock* Build(std::string_view pattern, std::uint16_t mask) {
  if (!Available(kSearchBuffer)) return nullptr;

  Batch* first = NewBatch();
  sys::SearchHandle handle = 0;
  std::uint32_t count = kPerCall;
  sys::ApiRet rc = sys::FindFirst(std::string(pattern), mask, handle, first->buffer, kSearchBuffer, count);
  if (rc != sys::NO_ERROR || count == 0) {
    if (rc == sys::ERROR_BUFFER_OVERFLOW) sys::FindClose(handle);  // that failure leaves the search open
    FreeBatches(first);
    return nullptr;
  }
  first->count = count;
  std::uint32_t entries = count;

  // A full batch may have more behind it; the call that finds nothing more
  // (or fails) brings no entries, so its batch is dropped.
  Batch* last = first;
  while (last->count == kPerCall) {
    Batch* b = NewBatch();
    count = kPerCall;
    rc = sys::FindNext(handle, b->buffer, kSearchBuffer, count);
    if (rc != sys::NO_ERROR || count == 0) {
      FreeBatches(b);
      break;
    }
    b->count = count;
    entries += count;
    last->next = b;
    last = b;
  }

  std::size_t total = 0;
  for (Batch* b = first; b != nullptr; b = b->next) {
    Measure(b, b->next == nullptr);
    total += b->bytes;
  }
  // A folder of many thousand messages needs more than the allocator's
  // largest chunk: such a block comes from the large-buffer path.
  std::size_t size = sizeof(DirListBlock) + total;
  DirListBlock* list = size > 0xFFFFFFFFu ? nullptr : static_cast<DirListBlock*>(BufAlloc(size));
  if (list == nullptr) {
    FreeBatches(first);
    sys::FindClose(handle);
    return nullptr;
  }
  list->searchHandle = handle;
  list->blockSize = static_cast<std::uint32_t>(size);
  list->entryCount = entries;
  list->lastRc = rc;
  char* out = reinterpret_cast<char*>(FirstEntry(list));
  for (Batch* b = first; b != nullptr; b = b->next) {
    std::memcpy(out, b->buffer, b->bytes);
    out += b->bytes;
  }
  FreeBatches(first);
  sys::FindClose(handle);
  Reset(list);
  return list;
}

void Reset(DirListBlock* list) { list->cursor = list->entryCount > 0 ? FirstEntry(list) : nullptr; }

sys::FindBuf3* Next(DirListBlock* list) {
  sys::FindBuf3* e = list->cursor;
  if (e == nullptr) return nullptr;
  std::uint32_t offset = e->oNextEntryOffset;
  list->cursor = offset == 0 ? nullptr : reinterpret_cast<sys::FindBuf3*>(reinterpret_cast<char*>(e) + offset);
  return e;
}

std::uint32_t Count(const DirListBlock* list) { return list->entryCount; }

void Delete(DirListBlock* list) {
  if (list != nullptr) BufFree(list, list->blockSize);
}

std::uint32_t FileInUse(std::string_view name, Links links) {
  sys::File file;
  sys::ApiRet rc = file.Open(std::string(name), sys::Access::kRead, sys::Share::kDenyReadWrite,
                             links == Links::kFollow ? sys::OpenAction::kOpenExisting : sys::OpenAction::kOpenPlain);
  switch (rc) {
    case sys::NO_ERROR:
      return file.Close() == sys::NO_ERROR ? kFree : kInUse;
    case sys::ERROR_FILE_NOT_FOUND:
    case sys::ERROR_OPEN_FAILED:
      return kNotFound;
    case sys::ERROR_ACCESS_DENIED:
      return kAccessDenied;
    default:  // notably a sharing violation: someone else holds the file
      return kInUse;
  }
}

void PushDir(std::string_view path) {
  if (depth >= kStackDepth) StackFailure("Directory Stack OverFlow.");
  // Saved from the root, so that returning does not depend on where the
  // program stands by then.
  std::string current;
  if (sys::QueryCurrentDir(current) != sys::NO_ERROR || current.size() + 1 > kSlotSize)
    StackFailure("Unable to stack current dir.");
  StrAssign(DirStack[depth], "/");
  StrAppend(DirStack[depth], current);
  ++depth;
  if (sys::SetCurrentDir(std::string(path)) != sys::NO_ERROR) StackFailure("Unable to set new dir.");
}

void PopDir() {
  if (depth == 0) StackFailure("Directory Stack Underflow.");
  --depth;
  if (sys::SetCurrentDir(std::string(View(DirStack[depth]))) != sys::NO_ERROR) StackFailure("Unable to set popped dir.");
}

}  // namespace DirList
