// Writes to standard output, unbuffered, whatever the log mode.
#pragma once
#include <cstddef>
#include <string_view>

#include "support/text.h"

void OutStr(std::string_view text);
template <std::size_t N>
void OutStr(const char (&text)[N]) {
  OutStr(View(text));
}
// The platform's line end.
void OutLn();

// A line held back: written, with its line end, just before the next thing
// standard output gets, or at once by OutRelease. A program that ends having
// written nothing never shows it (a silent run stays silent, while any
// failure it reports still comes after it).
void OutHold(std::string_view line);
void OutRelease();
