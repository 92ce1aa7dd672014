// Injected faults, for tests of what the program leaves behind when a
// system call fails or the process is killed. Only a test program installs
// a plan; without one every platform call goes straight to the system.
#pragma once
#include <cstdint>
#include <string>

namespace sys {

struct FaultPlan {
  // The platform call (counted from 1 over the whole run) that fails or
  // kills; 0 for none.
  std::uint64_t at = 0;
  bool kill = false;  // end the process as SIGKILL would, before the call
  int err = 0;        // else fail the call with this errno
  bool noSync = false;  // flushes to disk do nothing (for benchmarks)
};

void SetFaultPlan(const FaultPlan& plan);
// Platform calls counted so far.
std::uint64_t FaultCalls();

// Called by every platform file and program call first: 0 to go on, or the
// errno the call must fail with. May not return (a planned kill).
int FaultPoint();
// True when flushes are to be skipped.
bool FaultNoSync();

// What a platform call did to the files, for a test's model of what a
// machine stop keeps (only flushed data). Only a test program installs a
// hook; without one a call costs one test of a pointer.
enum class Traced {
  kFlushed,     // fd: the file's data reached the disk
  kDirFlushed,  // path: a directory's entries reached the disk
  kRenamed,     // path, to: renamed
  kRemoving,    // path: about to be unlinked
};
using TraceHook = void (*)(Traced what, int fd, const std::string& path, const std::string& to);
void SetTraceHook(TraceHook hook);
void Trace(Traced what, int fd, const std::string& path = {}, const std::string& to = {});

}  // namespace sys
