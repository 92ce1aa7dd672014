// Diagnostic writers (standard error, unbuffered) and the abnormal end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

void WriteString(std::string_view text);
template <std::size_t N>
void WriteString(const char (&text)[N]) {
  WriteString(std::string_view(text, __builtin_strnlen(text, N)));
}
void WriteLn();
// Decimal, no leading zeros ("0" for 0).
void WrNum(std::uint32_t n);
// Hexadecimal, upper-case, a leading "0" before a letter, trailing "H".
void WrXword(std::uint32_t n);

// Hex-and-character dump lines of memory; a display address of 0 shows the
// real addresses.
void PrintDump(const void* address, std::size_t length, std::uintptr_t display);
void SnapDump(const void* address, std::size_t length);

// The fault handler: registered once by the main program, removed on every
// way out. Faults and AbEnd write the dump file M2DUMP.000 in the current
// directory and one line on standard error; the process then ends by the
// signal.
struct ExcepRegistration {
  ExcepRegistration* prev;
  void (*handler)(int);
};
void RegExcep(ExcepRegistration& record);
void DeRegExcep();

// Ends the program abnormally with a 16-bit code (see the diagnostics
// handler for what is written).
[[noreturn]] void AbEnd(std::uint16_t code);
