#include "support/platform/fault.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/platform/memory.h"  // TORVEX_ASAN
#include "support/platform/process.h"

namespace sys {

static_assert(sizeof(siginfo_t) == kFaultReportSize);
#if defined(__x86_64__)
static_assert(sizeof(gregset_t) == kFaultContextSize);
#else
#error "the general registers of this processor are not described here"
#endif

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// All of this is written before the actions are set and only read by the
// signal handler.
FaultHandler handler = nullptr;
bool handler_set = false;
struct sigaction previous[kSignalCount];
stack_t previous_stack;
// The handler must run when the fault is a stack overflow, so it has its
// own stack; static because nothing may be allocated then.
alignas(16) char alt_stack[64 * 1024];
char program_path[261];
long utc_offset = 0;
std::uintptr_t stack_low = 0;
std::uintptr_t stack_high = 0;
volatile sig_atomic_t abend_raised = 0;
volatile sig_atomic_t in_handler = 0;

std::uint32_t ExceptionNumber(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return kXcptAccessViolation;
    case SIGILL:
      return kXcptIllegalInstruction;
    case SIGFPE:
      return info != nullptr && info->si_code == FPE_INTDIV ? kXcptIntegerDivideByZero : kXcptFloatInvalidOperation;
    default:
      return kXcptRuntimeAbort;
  }
}

void SetDefaultAction(int sig) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

// Ends the process as killed by `sig`.
[[noreturn]] void EndBySignal(int sig) {
  SetDefaultAction(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of every fault signal ends the process
}

void OnSignal(int sig, siginfo_t* info, void* context) {
  in_handler = 1;
  FaultHandler h = handler;
  if (h != nullptr) {
    Fault fault{};
    fault.signal = sig;
    fault.abend = sig == SIGABRT && abend_raised != 0;
    fault.number = fault.abend ? 0 : ExceptionNumber(sig, info);
    fault.report = info;
    if (context != nullptr) {
      auto* uc = static_cast<ucontext_t*>(context);
      fault.context = uc->uc_mcontext.gregs;
      fault.ip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
      fault.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    }
    fault.stack_low = stack_low;
    fault.stack_high = stack_high;
    h(fault);
  }
  EndBySignal(sig);
}

void ReadProgramPath() {
  std::string path = ExecutablePath();
  std::size_t n = path.size() < sizeof program_path - 1 ? path.size() : sizeof program_path - 1;
  std::memset(program_path, 0, sizeof program_path);
  std::memcpy(program_path, path.data(), n);
}

void ReadUtcOffset() {
  time_t now = ::time(nullptr);
  tm local{};
  utc_offset = ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

// The bounds of the calling thread's stack; for the main thread the lowest
// address it may grow to.
void ReadStackBounds() {
  stack_low = stack_high = 0;
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  std::size_t size = 0;
  if (::pthread_attr_getstack(&attr, &addr, &size) == 0) {
    stack_low = reinterpret_cast<std::uintptr_t>(addr);
    stack_high = stack_low + size;
  }
  ::pthread_attr_destroy(&attr);
}

}  // namespace

bool SetFaultHandler(FaultHandler h) {
  if (handler_set) {
    handler = h;
    return true;
  }
  ReadProgramPath();
  ReadUtcOffset();
  ReadStackBounds();
  handler = h;

  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ss.ss_flags = 0;
  if (::sigaltstack(&ss, &previous_stack) != 0) {
    handler = nullptr;
    return false;
  }
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_sigaction = OnSignal;
  act.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A second fault while the dump is written ends the process at once.
  sigemptyset(&act.sa_mask);
  for (int sig : kSignals) sigaddset(&act.sa_mask, sig);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kSignals[i], &act, &previous[i]) != 0) {
      while (i-- > 0) ::sigaction(kSignals[i], &previous[i], nullptr);
      ::sigaltstack(&previous_stack, nullptr);
      handler = nullptr;
      return false;
    }
  }
  handler_set = true;
  return true;
}

bool ClearFaultHandler() {
  if (!handler_set) return false;
  bool ok = true;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kSignals[i], &previous[i], nullptr) != 0) ok = false;
  }
  // The stack cannot be changed while the handler runs on it; the process
  // ends right after that anyway.
  if (in_handler == 0) ::sigaltstack(&previous_stack, nullptr);
  handler_set = false;
  handler = nullptr;
  return ok;
}

void RaiseAbEnd() {
  abend_raised = 1;
  if (!handler_set) SetDefaultAction(SIGABRT);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGABRT);
  // Someone else's handler returned: end all the same.
  EndBySignal(SIGABRT);
}

const char* FaultProgramPath() { return program_path; }

std::int64_t FaultLocalSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) + utc_offset;
}

int DumpCreate(const char* name) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // An existing file keeps its mode when emptied; the dump holds mail text.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool DumpWrite(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
#ifdef TORVEX_ASAN
    // The sanitizer's write() first checks that the bytes are not poisoned,
    // and a dumped stack holds the poisoned guard zones of its frames.
    long n = ::syscall(SYS_write, fd, p, size);
#else
    ssize_t n = ::write(fd, p, size);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void DumpClose(int fd) { ::close(fd); }

}  // namespace sys
