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
