/*
 * Writes failure reports and memory dumps using only stack buffers and direct system writes, so
 * that the code can run inside a signal handler. RegExcep installs TrapHandler, which passes a
 * fault to WriteDump: header, fault report, context, stack and heap go to the dump file, and the
 * failure line to standard error. AbEnd takes the same path by storing its code and caller and
 * then raising the abort. The registration pointer tells AbEnd whether a handler is there to write
 * the line.
 */
#include "support/diag.h"

#include "support/platform/console.h"
#include "support/platform/memory.h"
#include "support/storage.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr char kDumpName[] = "M2DUMP.000";
// Width of the path field in the dump header; shorter paths are followed by zeros.
constexpr std::size_t kPathBytes = 261;
// Day number of 1 January 1970, day 0 being 30 December 1899.
constexpr std::int64_t kDay1970 = 25569;

// Set only while the handler is installed.
ExcepRegistration* registration = nullptr;

// AbEnd's report: what the handler shows for the SIGABRT that AbEnd raises.
volatile std::uint16_t abend_code = 0;
volatile std::uintptr_t abend_caller = 0;

template <class Number>
void WriteHex(Number n) {
  // Two digits a byte, plus room for the leading 0 and the H. Digits are filled in from the end:
  // 171 gives B, then A, and the letter in front brings the 0, so the result is 0ABH.
  char buf[2 * sizeof n + 2];
  std::size_t i = sizeof buf;
  buf[--i] = 'H';
  do {
    buf[--i] = kDigits[n % 16];
    n /= 16;
  } while (n != 0);
  if (buf[i] >= 'A') buf[--i] = '0';
  WriteString(std::string_view(buf + i, sizeof buf - i));
}

void Message(std::string_view text) {
  WriteString(text);
  WriteLn();
}

// Little-endian, `bytes` wide.
void PutNumber(unsigned char* at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The length goes first, in four bytes, so a reader knows where the block ends.
bool WriteSized(int fd, const void* data, std::uint32_t size) {
  unsigned char length[4];
  PutNumber(length, size, sizeof length);
  return sys::DumpWrite(fd, length, sizeof length) && sys::DumpWrite(fd, data, size);
}

// An address field (8 bytes on 64 bits), a length of the same width, then
// the bytes at the address.
bool WriteRange(int fd, std::uintptr_t start, std::size_t length) {
  unsigned char head[2 * sizeof(std::uintptr_t)];
  PutNumber(head, start, sizeof(std::uintptr_t));
  PutNumber(head + sizeof(std::uintptr_t), length, sizeof(std::uintptr_t));
  return sys::DumpWrite(fd, head, sizeof head) &&
         (length == 0 || sys::DumpWrite(fd, reinterpret_cast<const void*>(start), length));
}

bool WriteHeader(int fd, const char* path) {
  std::int64_t local = sys::FaultLocalSeconds();
  std::int64_t days = local / 86400;
  // Division rounds toward zero, so a time before 1970 needs the day below: -1 second gives day -1
  // and second 86399, not day 0 and second -1.
  if (local % 86400 < 0) --days;
  unsigned char header[4 + 2 + kPathBytes] = {};
  PutNumber(header, static_cast<std::uint64_t>(local - days * 86400), 4);
  PutNumber(header + 4, static_cast<std::uint64_t>(kDay1970 + days), 2);
  // A path that fills the field has no NUL behind it.
  for (std::size_t i = 0; i < kPathBytes && path[i] != '\0'; ++i) header[6 + i] = static_cast<unsigned char>(path[i]);
  return sys::DumpWrite(fd, header, sizeof header);
}

void WriteFailureLine(const sys::Fault& fault) {
  if (fault.abend) {
    WriteString("AbEnd ");
    WrXword(abend_code);
    WriteString(" at ");
    WrXaddr(abend_caller);
  } else {
    WriteString("Exception ");
    WrXword(fault.number);
    WriteString(" at EIP ");
    WrXaddr(fault.ip);
  }
  WriteLn();
}

// The stack from the faulting stack pointer up; from the low end when the
// pointer is outside the bounds (a stack overflow).
bool WriteStack(int fd, const sys::Fault& fault) {
  // The low bound belongs to the stack, the high bound does not.
  std::uintptr_t start = fault.sp >= fault.stack_low && fault.sp < fault.stack_high ? fault.sp : fault.stack_low;
  return WriteRange(fd, start, fault.stack_high - start);
}

// Consecutive committed pages of a range of the storage manager form one
// run.
void WriteRuns(int fd, const void* start, std::size_t length) {
  auto base = reinterpret_cast<std::uintptr_t>(start);
  // A null start counts as no pages, and a partial page at the end is left out.
  std::size_t pages = start == nullptr ? 0 : length / sys::kPageSize;
  std::size_t run = 0;  // pages in the pending run
  // The extra step at page == pages closes a run that reaches the end of the range. With pages 0
  // and 1 committed and page 2 not, the run is written at page 2, starting two pages back.
  for (std::size_t page = 0; page <= pages; ++page) {
    std::uintptr_t at = base + page * sys::kPageSize;
    if (page < pages && sys::PageCommitted(reinterpret_cast<const void*>(at))) {
      ++run;
    } else if (run > 0) {
      WriteRange(fd, at - run * sys::kPageSize, run * sys::kPageSize);
      run = 0;
    }
  }
}

// The first range, then the further ones in the order they were reserved.
void WriteHeapRuns(int fd) {
  WriteRuns(fd, HeapStart, HeapLength);
  // The acquire load keeps the reads of the entries behind the read of their count.
  const std::size_t more = HeapMoreCount.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < more && i < kMaxHeapMore; ++i) WriteRuns(fd, HeapMore[i].start, HeapMore[i].length);
}

// False where the dump stops early.
bool WriteDump(const sys::Fault& fault) {
  const char* path = sys::FaultProgramPath();
  if (path[0] == '\0') {
    Message("InfoBlock Error!");
    return false;
  }
  int fd = sys::DumpCreate(kDumpName);
  if (fd < 0) {
    Message("Error opening Dump");
    return false;
  }
  // The order of these writes is the layout of the dump file; the stack and heap ranges follow.
  if (!WriteHeader(fd, path) || !WriteSized(fd, fault.report, sys::kFaultReportSize) ||
      !WriteSized(fd, fault.context, sys::kFaultContextSize)) {
    Message("Dump Write Error!");
    sys::DumpClose(fd);
    return false;
  }
  WriteFailureLine(fault);
  if (!WriteStack(fd, fault)) {
    Message("Dump Write Error!");
    sys::DumpClose(fd);
    return false;
  }
  WriteHeapRuns(fd);
  sys::DumpClose(fd);
  return true;
}

}  // namespace

void WriteString(std::string_view text) { sys::WriteStd(sys::kStdErr, text.data(), text.size()); }

void WriteLn() { WriteString(sys::kLineEnd); }

void WrNum(std::uint32_t n) {
  // Ten digits hold the largest value, 4294967295.
  char buf[10];
  std::size_t i = sizeof buf;
  do {
    buf[--i] = kDigits[n % 10];
    n /= 10;
  } while (n != 0);
  WriteString(std::string_view(buf + i, sizeof buf - i));
}

void WrXword(std::uint32_t n) { WriteHex(n); }

void WrXaddr(std::uintptr_t n) { WriteHex(n); }

void PrintDump(const void* address, std::size_t length, std::uintptr_t display) {
  constexpr std::size_t kAddrDigits = 2 * sizeof(std::uintptr_t);
  const auto* bytes = static_cast<const unsigned char*>(address);
  // Rounded up: 40 bytes make 3 lines, the last with 8 bytes, and a length of 0 prints nothing.
  std::size_t lines = (length + 15) / 16;
  bool skipping = false;
  for (std::size_t line = 0; line < lines; ++line) {
    const unsigned char* b = bytes + line * 16;
    std::size_t n = length - line * 16 < 16 ? length - line * 16 : 16;
    // Lines between the first and the last are full, so testing 16 bytes stays inside the range.
    if (line != 0 && line != lines - 1) {
      bool zero = true;
      for (std::size_t i = 0; i < 16 && zero; ++i) zero = b[i] == 0;
      if (zero) {
        if (!skipping) Message("    .........Skipping Binary Zeroes.........");
        skipping = true;
        continue;
      }
    }
    skipping = false;

    // Address, five spaces, 32 digits, three gaps, three spaces with the opening bar, 16
    // characters, closing bar. A change to the layout below must change this sum too.
    char text[kAddrDigits + 5 + 16 * 2 + 3 + 4 + 16 + 1];
    std::size_t at = 0;
    std::uintptr_t where = display != 0 ? display + line * 16 : reinterpret_cast<std::uintptr_t>(b);
    // Goes from the highest digit down, which keeps the leading zeros and the column width.
    for (std::size_t d = kAddrDigits; d-- > 0;) text[at++] = kDigits[(where >> (4 * d)) & 0xF];
    for (int i = 0; i < 5; ++i) text[at++] = ' ';
    for (std::size_t i = 0; i < 16; ++i) {
      // Missing bytes of a short last line become spaces, so the character column stays aligned.
      text[at++] = i < n ? kDigits[b[i] >> 4] : ' ';
      text[at++] = i < n ? kDigits[b[i] & 0xF] : ' ';
      if (i == 3 || i == 7 || i == 11) text[at++] = ' ';
    }
    for (char c : {' ', ' ', ' ', '|'}) text[at++] = c;
    for (std::size_t i = 0; i < 16; ++i) {
      text[at++] = i >= n ? ' ' : b[i] >= 32 && b[i] <= 126 ? static_cast<char>(b[i]) : '.';
    }
    text[at++] = '|';
    WriteString(std::string_view(text, at));
    WriteLn();
  }
}

void SnapDump(const void* address, std::size_t length) { PrintDump(address, length, 0); }

void RegExcep(ExcepRegistration& record) {
  // POSIX has no hard-error pop-ups to turn off first.
  record.prev = nullptr;
  // On failure the registration stays null, and AbEnd then writes its own line.
  record.handler = TrapHandler;
  if (!sys::SetFaultHandler(record.handler)) {
    Message("Unable to set Exception handler.");
    return;
  }
  registration = &record;
}

void DeRegExcep() {
  if (registration == nullptr || !sys::ClearFaultHandler()) Message("Unable to clear Exception handler.");
  registration = nullptr;
}

// Runs on the alternate stack inside the signal handler: async-signal-safe
// calls only. When it returns, the signal's default action ends the process.
void TrapHandler(const sys::Fault& fault) {
  if (fault.context != nullptr && !WriteDump(fault)) return;
  registration = nullptr;
  if (!sys::ClearFaultHandler()) Message("Unset error in trap handler.");
}

[[noreturn]] __attribute__((noinline)) void AbEnd(std::uint16_t code) {
  // Code and caller are stored before the raise because WriteFailureLine reads them inside the
  // handler. The function is kept out of line so that the return address points into its caller.
  abend_code = code;
  abend_caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // With a handler registered, the line is left to WriteFailureLine; writing it here as well would
  // show it twice.
  if (registration == nullptr) {
    WriteString("AbEnd ");
    WrXword(code);
    WriteString(" at ");
    WrXaddr(abend_caller);
    WriteLn();
  }
  sys::RaiseAbEnd();
}
