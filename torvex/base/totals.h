// What a run did to the messages of the store, told in one line at its end.
#pragma once
#include <cstdint>

struct RunTotals {
  std::uint32_t deleted = 0;
  std::uint32_t moved = 0;
  std::uint32_t copied = 0;
  std::uint32_t archived = 0;
  std::uint32_t restored = 0;
  bool restoreAsked = false;  // a RESTORE statement: the summary counts them
  std::uint32_t indexed = 0;
  // Left in place with their line because of a problem the log names.
  std::uint32_t refused = 0;
};

extern RunTotals Totals;

// Zeroes the totals and starts the run's clock.
void TotalsInit();
// The summary line, at level AUDIT. In Checkout the counts are what a Run
// would do, and the line says that nothing changed.
void LogSummary();
