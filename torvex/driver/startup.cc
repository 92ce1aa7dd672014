#include "torvex/driver/startup.h"

#include "support/dirlist.h"
#include "support/prgaxiom.h"
#include "support/queue.h"
#include "support/storage.h"
#include "torvex/driver/globals.h"
#include "torvex/indexer/indexer.h"
#include "torvex/runner/archive.h"

// Queues before anything that makes pools, the settings before the storage
// manager, the storage manager before anything that allocates. Modules
// without start-up work (dates, character helpers, the configuration
// compiler) have no call here.
void StartModules() {
  QueueInit();
  PrgAxiomInit();
  StorageInit();
  GlobalsInit();
  DirListInit();
  IndexerInit();
  ArchiveInit();
}
