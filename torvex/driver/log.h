// The log on standard output, filtered by LogMode, and the fatal-error path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "support/text.h"

// Log levels and modes: a piece is written when its level >= LogMode.
inline constexpr unsigned kDetail = 0;
inline constexpr unsigned kAudit = 1;
inline constexpr unsigned kWarn = 2;
inline constexpr std::uint8_t kSilent = 3;

void LogAdd(unsigned level, std::string_view text);
// A text in a fixed-capacity array ends at its NUL or its capacity.
template <std::size_t N>
void LogAdd(unsigned level, const char (&text)[N]) {
  LogAdd(level, View(text));
}
void LogNum(unsigned level, std::uint32_t number);
void LogLn(unsigned level);

// One whole log line: each piece in turn (an unsigned number in decimal, as
// LogNum writes it; anything else as a text), then the line end.
template <typename... Pieces>
void LogLine(unsigned level, const Pieces&... pieces) {
  auto piece = [level](const auto& p) {
    using P = std::remove_cvref_t<decltype(p)>;
    if constexpr (std::is_integral_v<P> && !std::is_same_v<P, char> && !std::is_same_v<P, bool>)
      LogNum(level, static_cast<std::uint32_t>(p));
    else
      LogAdd(level, p);
  };
  (piece(pieces), ...);
  LogLn(level);
}

// Reports "Line <nstmt>:  <message>" and ends the program with exit code 5.
// The message is cut at 256 characters; `detail` is appended to `message`
// first (for example a name after "Unknown Account: ").
[[noreturn]] void Errout(std::string_view message, std::string_view detail = {});

// Run once by Errout before the program ends, by a part of the program that
// must leave the mail store consistent on a fatal stop. A fatal error inside
// the hook is reported and ends the program; the hook is not run again.
using FatalHook = void (*)();
void SetFatalHook(FatalHook hook);

// How Errout ends a run once the error is reported and the hook has run: by
// default the program ends (sys::ExitProgram) with the code. A harness that
// runs the program's work many times in one process (the fuzz targets) sets
// one that unwinds back to it; should it return, the program ends as before.
using FatalEnd = void (*)(int code);
void SetFatalEnd(FatalEnd end);
