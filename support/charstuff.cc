/*
 * Edits strings that live in arrays of fixed capacity, where a text ends at its first NUL or,
 * without one, at the end of the array. Each operation that changes a text measures it with Length
 * or caps a count, and those that change the length close it with Terminate, so a full array
 * carries no NUL.
 */
#include "support/charstuff.h"

#include <cstring>

#include "support/platform/casemap.h"

namespace {

std::size_t Length(const char* s, std::size_t cap) {
  const void* nul = std::memchr(s, '\0', cap);
  return nul == nullptr ? cap : static_cast<std::size_t>(static_cast<const char*>(nul) - s);
}

// Ends the text at `length` unless it fills the array.
void Terminate(char* s, std::size_t cap, std::size_t length) {
  if (length < cap) s[length] = '\0';
}

}  // namespace

void AppendChar(char c, char* s, std::size_t cap) {
  std::size_t length = Length(s, cap);
  if (length == cap) return;
  s[length] = c;
  Terminate(s, cap, length + 1);
}

void StrOfChars(std::uint16_t count, char c, char* s, std::size_t cap) {
  std::size_t n = count < cap ? count : cap;
  std::memset(s, c, n);
  Terminate(s, cap, n);
}

void Spaces(std::uint16_t count, char* s, std::size_t cap) { StrOfChars(count, ' ', s, cap); }

void Dots(std::uint16_t count, char* s, std::size_t cap) { StrOfChars(count, static_cast<char>(0xB7), s, cap); }

void Pad(char* s, std::size_t cap, std::uint16_t width, std::uint8_t mode) {
  if (mode > 2) return;
  std::size_t length = Length(s, cap);
  const bool front = mode != 1, behind = mode != 0;
  // Both sides check the limits again: "ab" to width 5 in mode 2 grows to 3, 4, then 5 with a
  // front space, and the space behind is skipped.
  while (length < width && length < cap) {
    if (front) {
      std::memmove(s + 1, s, length);
      s[0] = ' ';
      ++length;
    }
    if (behind && length < width && length < cap) s[length++] = ' ';
  }
  Terminate(s, cap, length);
}

void Trim(char* s, std::size_t cap) {
  std::size_t length = Length(s, cap);
  std::size_t first = 0;
  while (first < length && s[first] == ' ') ++first;
  while (length > first && s[length - 1] == ' ') --length;
  // The ranges may overlap, so memmove is needed.
  std::memmove(s, s + first, length - first);
  Terminate(s, cap, length - first);
}

void Upper(char* s, std::size_t cap) { sys::MapUpper(s, Length(s, cap)); }

std::size_t CharLoc(const char* text, std::size_t tcap, const char* set, std::size_t scap) {
  std::size_t tlength = Length(text, tcap);
  // The set is searched from its last character: that one wins, wherever the
  // others occur.
  for (std::size_t i = Length(set, scap); i-- > 0;) {
    // For "hello" and the set "lo", the o is sought first and gives 4, although an l stands at 2.
    const void* hit = std::memchr(text, set[i], tlength);
    if (hit != nullptr) return static_cast<std::size_t>(static_cast<const char*>(hit) - text);
  }
  return tcap;
}
