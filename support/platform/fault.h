// Fault signals and the dump file, for the diagnostics module's handler.
//
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT are caught on an alternate
// stack. The handler given to SetFaultHandler runs first; then the signal's
// default action is restored and the signal raised again, so the process
// ends as killed by it. Everything the handler may need later (the program's
// path, the local time offset, the stack bounds) is read when the handler is
// set, since almost nothing may be asked of the system inside a signal
// handler.
//
// Exception numbers, in the form the failure line shows:
//   SIGSEGV, SIGBUS          0xC0000005 access violation
//   SIGILL                   0xC000001C illegal instruction
//   SIGFPE integer divide    0xC000009B
//   SIGFPE other             0xC0000090 floating point invalid operation
//   SIGABRT not from AbEnd   0xE0810006 (0xE0810000 + the signal number: our
//                            own number for an abort of the runtime, e.g.
//                            std::abort or a failed assertion)
// A SIGABRT raised through RaiseAbEnd is reported as an abend instead.
// Requests to end (SIGTERM, SIGINT, SIGHUP) are not caught: they end the
// process without a dump, as the termination exceptions passed the handler by.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sys {

inline constexpr std::uint32_t kXcptAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kXcptIllegalInstruction = 0xC000001C;
inline constexpr std::uint32_t kXcptIntegerDivideByZero = 0xC000009B;
inline constexpr std::uint32_t kXcptFloatInvalidOperation = 0xC0000090;
inline constexpr std::uint32_t kXcptRuntimeAbort = 0xE0810006;

// Sizes of the report (siginfo_t) and of the context (the general registers
// of ucontext_t) as the dump holds them.
inline constexpr std::uint32_t kFaultReportSize = 128;
inline constexpr std::uint32_t kFaultContextSize = 184;

// What the handler learns of one fault. The pointers refer to the signal's
// frame and are valid while the handler runs.
struct Fault {
  int signal;
  bool abend;                // a SIGABRT raised by RaiseAbEnd
  std::uint32_t number;      // exception number (not set for an abend)
  std::uintptr_t ip;         // instruction pointer
  std::uintptr_t sp;         // stack pointer
  const void* report;        // kFaultReportSize bytes
  const void* context;       // kFaultContextSize bytes; null when none came
  std::uintptr_t stack_low;  // bounds of the stack of the thread that set
  std::uintptr_t stack_high; // the handler; 0 and 0 when unknown
};
using FaultHandler = void (*)(const Fault& fault);

// Catches the fault signals with `handler`, remembering the actions found.
// Setting it again replaces the handler and keeps the first actions found.
// False when the system refuses (nothing is changed then).
bool SetFaultHandler(FaultHandler handler);
// Restores the actions found by SetFaultHandler. False when no handler is
// set or the system refuses. Safe inside the handler.
bool ClearFaultHandler();

// Raises SIGABRT as an abnormal end: the handler, if one is set, sees
// `abend`; without one the default action ends the process.
[[noreturn]] void RaiseAbEnd();

// The rest may be called inside the handler.

// The program's full path, read when the handler was set, zero-terminated
// in 261 bytes (cut at 260 characters); empty when it could not be read.
const char* FaultProgramPath();
// Local time in seconds since 1 January 1970 00:00 local time, from the
// clock and the offset from UTC in force when the handler was set (a
// daylight-saving change after that is not seen).
std::int64_t FaultLocalSeconds();

// The dump file: created or emptied, mode 0600, not through a symbolic
// link. Returns -1 when it cannot be created.
int DumpCreate(const char* name);
// Writes all `size` bytes; false on an error (a range that is not readable
// memory is an error, not a fault).
bool DumpWrite(int fd, const void* data, std::size_t size);
void DumpClose(int fd);

}  // namespace sys
