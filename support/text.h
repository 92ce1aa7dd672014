// Fixed-capacity strings: character arrays whose text ends at the first NUL
// or at the end of the array. Every operation that lengthens a string cuts
// the result at the array's capacity.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Length up to the first NUL, at most `cap`.
std::size_t StrLen(const char* s, std::size_t cap);
template <std::size_t N>
std::size_t StrLen(const char (&s)[N]) {
  return StrLen(s, N);
}
template <std::size_t N>
std::string_view View(const char (&s)[N]) {
  return std::string_view(s, StrLen(s, N));
}

// dst := src, cut at the capacity.
void StrAssign(char* dst, std::size_t cap, std::string_view src);
template <std::size_t N>
void StrAssign(char (&dst)[N], std::string_view src) {
  StrAssign(dst, N, src);
}
// dst := dst + src, cut at the capacity.
void StrAppend(char* dst, std::size_t cap, std::string_view src);
template <std::size_t N>
void StrAppend(char (&dst)[N], std::string_view src) {
  StrAppend(dst, N, src);
}
// Inserts src before position `at` (appends when `at` is past the end).
void StrInsert(char* dst, std::size_t cap, std::string_view src, std::size_t at);
template <std::size_t N>
void StrInsert(char (&dst)[N], std::string_view src, std::size_t at) {
  StrInsert(dst, N, src, at);
}
// Deletes `count` characters from position `at` (as many as there are).
void StrDelete(char* s, std::size_t cap, std::size_t at, std::size_t count);
template <std::size_t N>
void StrDelete(char (&s)[N], std::size_t at, std::size_t count) {
  StrDelete(s, N, at, count);
}

// Unsigned decimal without leading zeros into dst.
void CardToStr(std::uint32_t n, char* dst, std::size_t cap);
template <std::size_t N>
void CardToStr(std::uint32_t n, char (&dst)[N]) {
  CardToStr(n, dst, N);
}
// Leading blanks and one "+" allowed, then digits only to the end; at least
// one digit; the value must fit in 32 bits. On failure returns false and
// leaves n unchanged.
bool StrToCard(std::string_view s, std::uint32_t& n);
// Decimal digits only, read in order, none past the first that is not one;
// false on any other character or a value above `limit`.
bool Digits(std::string_view s, std::uint64_t limit, std::uint32_t& value);
