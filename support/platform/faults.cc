#include "support/platform/faults.h"

#include <signal.h>
#include <unistd.h>

namespace sys {

namespace {

// Set only by SetFaultPlan; null in the program proper, so a call costs one
// test of a pointer.
FaultPlan* plan = nullptr;
FaultPlan stored;
std::uint64_t calls = 0;

}  // namespace

void SetFaultPlan(const FaultPlan& p) {
  stored = p;
  plan = &stored;
}

std::uint64_t FaultCalls() { return calls; }

int FaultPoint() {
  if (plan == nullptr) return 0;
  if (++calls != plan->at) return 0;
  if (plan->kill) {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
  }
  return plan->err;
}

bool FaultNoSync() { return plan != nullptr && plan->noSync; }

namespace {
TraceHook traceHook = nullptr;
}  // namespace

void SetTraceHook(TraceHook hook) { traceHook = hook; }

void Trace(Traced what, int fd, const std::string& path, const std::string& to) {
  if (traceHook != nullptr) traceHook(what, fd, path, to);
}

}  // namespace sys
