#include "support/storage.h"

#include <mutex>
#include <new>
#include <system_error>

#include "support/diag.h"
#include "support/getmain.h"
#include "support/platform/memory.h"
#include "support/platform/process.h"
#include "support/prgaxiom.h"

static_assert(kLargestChunk == kMaxChunk);

void* HeapStart = nullptr;
std::size_t HeapLength = 0;

namespace {

StorMan* Manager = NilStor;

// Owner may request it again: DEALLOCATE holds it around AQELook and
// Freestor, which takes it once more. A static object cannot fail to be
// created; releasing a held recursive mutex cannot fail either.
std::recursive_mutex StorMutex;

void LockStor(void*) {
  if (Single_Threaded) return;
  try {
    StorMutex.lock();
  } catch (const std::system_error&) {
    AbEnd(0x430);
  }
}

void UnlockStor(void*) {
  if (Single_Threaded) return;
  StorMutex.unlock();
}

void StorageExit() {
  if (Manager == NilStor) return;
  sys::Release(HeapStart, HeapLength);
  sys::LargeFree(Manager, StorManSize);
  Manager = NilStor;
  HeapStart = nullptr;
  HeapLength = 0;
}

// The program starts the manager in its start-up; test programs and tools
// that never run the start-up get it on their first request.
StorMan* Mgr() {
  if (Manager == NilStor) StorageInit();
  return Manager;
}

}  // namespace

void StorageInit() {
  if (Manager != NilStor) return;
  void* block = sys::LargeAlloc(StorManSize);
  if (block == nullptr) AbEnd(0x978);
  auto* sm = new (block) StorMan;
  const std::size_t size = std::size_t{HeapSize} * 4096;
  void* range = sys::Reserve(size);
  if (range == nullptr) AbEnd(0x878);
  if (Storinit(range, size, sm, &StorMutex, LockStor, UnlockStor) != 0) AbEnd(0x87A);
  Manager = sm;
  HeapStart = range;
  HeapLength = size;
  sys::AddExitProc(StorageExit, kStorageExitOrder);
}

void ALLOCATE(void*& block, std::size_t size) {
  StorQE* desc;
  // Under AddressSanitizer the bytes past the request stay poisoned, and a
  // unit more is asked for when it can be had, so that a write just past a
  // record cannot land unseen in a neighbouring chunk in use.
  std::uint32_t rc = kStorNoChunk;
  if (sys::kAddressSanitizer && size != 0 && size <= kLargestChunk - kUnit)
    rc = Getstor(block, desc, size + kUnit, Mgr());
  if (rc != kStorOk && Getstor(block, desc, size, Mgr()) != kStorOk) AbEnd(0xB2);
  if (sys::kAddressSanitizer)
    sys::PoisonRange(static_cast<std::byte*>(block) + size, (kUnit << desc->Class()) - size);
}

void DEALLOCATE(void* block, std::size_t) {
  StorMan* sm = Mgr();
  LockStor(sm->mutex);
  StorQE* desc;
  if (AQELook(block, sm, desc) == nullptr) AbEnd(0x478);
  if (Freestor(desc, sm) != kStorOk) AbEnd(0x378);
  UnlockStor(sm->mutex);
}

bool Available(std::size_t size) {
  StorMan* sm = Mgr();
  LockStor(sm->mutex);
  const bool ok = StorMax(sm) >= size;
  UnlockStor(sm->mutex);
  return ok;
}

void* BufAlloc(std::size_t size) {
  if (size <= kLargestChunk) {
    if (!Available(size)) return nullptr;
    void* p;
    ALLOCATE(p, size);
    return p;
  }
  return sys::LargeAlloc(size);
}

void BufFree(void* block, std::size_t size) {
  if (size <= kLargestChunk)
    DEALLOCATE(block, size);
  else
    sys::LargeFree(block, size);
}
