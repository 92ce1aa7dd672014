// Helpers on counted character strings.
#pragma once
#include <cstddef>

// Copies exactly n characters and a NUL; dest holds n + 1.
void StrNcpy(char* dest, const char* src, std::size_t n);

// Position of the first occurrence of pattern in text (both end at their
// first NUL or their capacity); text's capacity when pattern is empty or
// does not occur.
std::size_t StrLoc(const char* pattern, std::size_t pcap, const char* text, std::size_t tcap);
template <std::size_t P, std::size_t T>
std::size_t StrLoc(const char (&pattern)[P], const char (&text)[T]) {
  return StrLoc(pattern, P, text, T);
}

// True when the first n characters of text equal those of keyword (case
// matters); true for n = 0.
bool KwComp(const char* keyword, std::size_t n, const char* text);
