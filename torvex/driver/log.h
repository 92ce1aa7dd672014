// The log on standard output, filtered by LogMode, and the fatal-error path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

void LogAdd(unsigned level, std::string_view text);
template <std::size_t N>
void LogAdd(unsigned level, const char (&text)[N]) {
  LogAdd(level, std::string_view(text, __builtin_strnlen(text, N)));
}
void LogNum(unsigned level, std::uint32_t number);
void LogLn(unsigned level);

// Reports "Line <nstmt>:  <message>" and ends the program with exit code 5.
// The message is cut at 256 characters; `detail` is appended to `message`
// first (for example a name after "Unknown Account: ").
[[noreturn]] void Errout(std::string_view message, std::string_view detail = {});

// Run once by Errout before the program ends, by a part of the program that
// must leave the mail store consistent on a fatal stop. A fatal error inside
// the hook is reported and ends the program; the hook is not run again.
using FatalHook = void (*)();
void SetFatalHook(FatalHook hook);
