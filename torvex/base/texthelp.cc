/*
 * Helpers that take lengths or capacities from the caller, so a source text needs no NUL of its
 * own.
 */
#include "torvex/base/texthelp.h"

#include <cstring>
#include <string_view>

#include "support/text.h"

void StrNcpy(char* dest, const char* src, std::size_t n) {
  // With n of 0 src is never read, so it may be null.
  if (n != 0) std::memcpy(dest, src, n);
  dest[n] = '\0';
}

std::size_t StrLoc(const char* pattern, std::size_t pcap, const char* text, std::size_t tcap) {
  std::string_view p(pattern, StrLen(pattern, pcap));
  std::string_view t(text, StrLen(text, tcap));
  // find would place an empty pattern at 0.
  if (p.empty()) return tcap;
  std::size_t at = t.find(p);
  return at == std::string_view::npos ? tcap : at;
}

bool KwComp(const char* keyword, std::size_t n, const char* text) {
  return n == 0 || std::memcmp(keyword, text, n) == 0;
}
