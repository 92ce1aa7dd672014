// Diagnostic writers (standard error, unbuffered), memory dumps, the fault
// handler and the abnormal end.
//
// Every writer may be called inside the fault handler: no allocation, no
// buffered streams. Lines end with the platform's line end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/platform/fault.h"
#include "support/text.h"

void WriteString(std::string_view text);
template <std::size_t N>
void WriteString(const char (&text)[N]) {
  WriteString(View(text));
}
void WriteLn();
// Decimal, no leading zeros ("0" for 0).
void WrNum(std::uint32_t n);
// Hexadecimal, upper-case, a leading "0" before a letter, trailing "H".
void WrXword(std::uint32_t n);
// The same form for a pointer-wide value (addresses on a 64-bit build).
void WrXaddr(std::uintptr_t n);

// Hex-and-character dump lines of memory, 16 bytes a line. A display
// address of 0 shows the real addresses. The address column is pointer-wide
// (16 hexadecimal digits on a 64-bit build) for real and display addresses
// alike, so that every dump has the same columns. Whole lines of zeros other
// than the first and the last are left out, each run of them shown by one
// "Skipping Binary Zeroes" line.
void PrintDump(const void* address, std::size_t length, std::uintptr_t display);
void SnapDump(const void* address, std::size_t length);

// The fault handler: registered once by the main program, removed on every
// way out. A fault or an AbEnd writes the dump file M2DUMP.000 in the current
// directory and one line on standard error naming the failure; the process
// then ends killed by the signal.
struct ExcepRegistration {
  ExcepRegistration* prev;
  sys::FaultHandler handler;
};
void RegExcep(ExcepRegistration& record);
void DeRegExcep();
void TrapHandler(const sys::Fault& fault);

// Ends the program abnormally with a 16-bit code, reported as "AbEnd " code
// " at " the caller's address. Without a registered handler the line is
// still written, and no dump. The process ends killed by SIGABRT.
[[noreturn]] void AbEnd(std::uint16_t code);
