// Brings every module up once, in dependency order.
#pragma once
#include <cstdint>

// With `heapPages` the storage manager's range has that many pages instead
// of the program's HeapSize.
void StartModules(std::uint32_t heapPages = 0);

// For harnesses that run the program's work many times in one process (the
// fuzz targets), before each run: what the last run left - records, queues,
// strings and the identifier table with the storage manager's range, files
// it held open, its fatal hook - goes as at the program's exit, and every
// module starts afresh. A smaller range (`heapPages`) starts faster and lets
// small inputs reach the paths of memory running short.
// Like the program's start, it also finds zip and unzip.
void RestartModules(std::uint32_t heapPages = 0);
