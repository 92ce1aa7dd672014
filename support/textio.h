// Writes to standard output, unbuffered, whatever the log mode.
#pragma once
#include <cstddef>
#include <string_view>

void OutStr(std::string_view text);
template <std::size_t N>
void OutStr(const char (&text)[N]) {
  OutStr(std::string_view(text, __builtin_strnlen(text, N)));
}
// The platform's line end.
void OutLn();
