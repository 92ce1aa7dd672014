/*
 * Keeps one global set of counts and a start time, which LogSummary turns into a single audit line
 * worded by RunMode. TotalsInit must come before the statements are read, since RESTORE sets
 * restoreAsked in the same object and a later reset would drop it from the summary.
 */
#include "torvex/base/totals.h"

#include <cstdio>

#include "support/platform/clock.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"

RunTotals Totals;

namespace {

std::uint64_t startMs = 0;

}  // namespace

void TotalsInit() {
  Totals = RunTotals{};
  startMs = sys::MonotonicMs();
}

void LogSummary() {
  const std::uint64_t ms = sys::MonotonicMs() - startMs;
  char took[32];
  // Hundredths are cut off, not rounded: 12345 ms gives 12 and 345 / 10 = 34, so 12.34 s.
  std::snprintf(took, sizeof took, "%llu.%02llu s.", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000 / 10));
  const RunTotals& t = Totals;
  // Restored messages are counted where a RESTORE asks for them.
  const std::string restored =
      !t.restoreAsked ? std::string() : std::to_string(t.restored) + (RunMode == kCheckout ? " to restore, " : " restored, ");
  if (RunMode == kCheckout)
    LogLine(kAudit, "Summary (Check Out, nothing changed): ", t.deleted, " to delete, ", t.moved, " to move, ",
            t.copied, " to copy, ", t.archived, " to archive, ", restored, t.indexed, " indexed, ", t.refused,
            " refused; ", took);
  else
    LogLine(kAudit, "Summary: ", t.deleted, " deleted, ", t.moved, " moved, ", t.copied, " copied, ", t.archived,
            " archived, ", restored, t.indexed, " indexed, ", t.refused, " refused; ", took);
}
