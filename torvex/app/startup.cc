#include "torvex/app/startup.h"

#include "support/dirlist.h"
#include "support/platform/process.h"
#include "support/prgaxiom.h"
#include "support/queue.h"
#include "support/storage.h"
#include "torvex/config/tree.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/indexer/indexer.h"
#include "torvex/runner/archive.h"

// Queues before anything that makes pools, the settings before the storage
// manager, the storage manager before anything that allocates. Modules
// without start-up work (dates, character helpers, the configuration
// compiler) have no call here.
void StartModules(std::uint32_t heapPages) {
  QueueInit();
  PrgAxiomInit();
  if (heapPages != 0) HeapSize = heapPages;
  StorageInit();
  GlobalsInit();
  ConfigListsInit();
  DirListInit();
  IndexerInit();
  ArchiveInit();
}

void RestartModules(std::uint32_t heapPages) {
  SetFatalHook(nullptr);
  sys::RunExitProcs();
  // The next run meets directories as they are now, not as this one left
  // them in its kept listings.
  sys::ForgetListings();
  StartModules(heapPages);
  LocateZipTools();
}
