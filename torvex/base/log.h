// The log on standard output, filtered by LogMode, and the fatal-error path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/platform/errors.h"
#include "support/text.h"

// Log levels and modes: a piece is written when its level >= LogMode.
inline constexpr unsigned kDetail = 0;
inline constexpr unsigned kAudit = 1;
inline constexpr unsigned kWarn = 2;
inline constexpr std::uint8_t kSilent = 3;
// A line that ends the run with a failure: written in every mode, SILENT too.
inline constexpr unsigned kFailure = 3;

void LogAdd(unsigned level, std::string_view text);
// A text in a fixed-capacity array ends at its NUL or its capacity.
template <std::size_t N>
void LogAdd(unsigned level, const char (&text)[N]) {
  LogAdd(level, View(text));
}
void LogNum(unsigned level, std::uint32_t number);
void LogLn(unsigned level);

// A system error code as a log piece: "5 (Access denied: ...)", the number
// the program has always shown and what it means.
struct SysError {
  sys::ApiRet rc;
};

// "5 (Access denied)".
std::string CodeText(sys::ApiRet rc);
// " <path>: code 5 (Access denied)": the detail of a fatal line about a file.
std::string FileDetail(std::string_view path, sys::ApiRet rc);

// One whole log line: each piece in turn (an unsigned number in decimal, as
// LogNum writes it; a SysError as its code and words; anything else as a
// text), then the line end. The line is put together first and written in
// one piece: nothing is held between lines, so whatever else reaches the
// standard handles keeps its place, and a crash loses no finished line.
namespace logline {
bool Wanted(unsigned level);
// The line being put together, emptied.
std::string& Start();
inline void Add(std::string& line, std::string_view text) { line += text; }
// A text in a fixed-capacity array ends at its NUL or its capacity.
template <std::size_t N>
void Add(std::string& line, const char (&text)[N]) {
  line += View(text);
}
void AddNum(std::string& line, std::uint32_t number);
// Appends the line end and writes the line.
void Finish(std::string& line);
}  // namespace logline

template <typename... Pieces>
void LogLine(unsigned level, const Pieces&... pieces) {
  if (!logline::Wanted(level)) return;
  std::string& line = logline::Start();
  auto piece = [&line](const auto& p) {
    using P = std::remove_cvref_t<decltype(p)>;
    if constexpr (std::is_same_v<P, SysError>)
      logline::Add(line, CodeText(p.rc));
    else if constexpr (std::is_integral_v<P> && !std::is_same_v<P, char> && !std::is_same_v<P, bool>)
      logline::AddNum(line, static_cast<std::uint32_t>(p));
    else
      logline::Add(line, p);
  };
  (piece(pieces), ...);
  logline::Finish(line);
}

// Reports "Line <nstmt>:  <message>" and ends the program with exit code 5.
// The message is cut at 256 characters; `detail` (for example a name after
// "Unknown Account: ", or a path and its system error) follows it whole, so
// that no path is shown cut into another.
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
