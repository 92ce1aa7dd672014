#include "support/text.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/storage.h"

namespace {

// Ends the text at `len` when the array has room for the NUL; a full array
// carries none.
void Terminate(char* s, std::size_t cap, std::size_t len) {
  if (len < cap) s[len] = '\0';
}

bool Overlaps(const char* a, std::size_t alen, const char* b, std::size_t blen) {
  std::less<const char*> before;
  return before(a, b + blen) && before(b, a + alen);
}

}  // namespace

std::size_t StrLen(const char* s, std::size_t cap) {
  const void* nul = std::memchr(s, '\0', cap);
  return nul == nullptr ? cap : static_cast<std::size_t>(static_cast<const char*>(nul) - s);
}

void StrAssign(char* dst, std::size_t cap, std::string_view src) {
  const std::size_t n = std::min(src.size(), cap);
  if (n > 0) std::memmove(dst, src.data(), n);
  Terminate(dst, cap, n);
}

void StrAppend(char* dst, std::size_t cap, std::string_view src) {
  const std::size_t len = StrLen(dst, cap);
  const std::size_t n = std::min(src.size(), cap - len);
  if (n > 0) std::memmove(dst + len, src.data(), n);
  Terminate(dst, cap, len + n);
}

void StrInsert(char* dst, std::size_t cap, std::string_view src, std::size_t at) {
  const std::size_t len = StrLen(dst, cap);
  at = std::min(at, len);
  const std::size_t n = std::min(src.size(), cap - at);
  if (n == 0) return;
  // Moving the tail would overwrite a source taken from the same array, so
  // such a source is copied aside first.
  void* copy = nullptr;
  const char* from = src.data();
  if (Overlaps(dst, cap, from, n)) {
    ALLOCATE(copy, n);
    std::memcpy(copy, from, n);
    from = static_cast<const char*>(copy);
  }
  // The inserted text is kept whole before the tail; the tail is cut first.
  const std::size_t tail = std::min(len - at, cap - at - n);
  std::memmove(dst + at + n, dst + at, tail);
  std::memcpy(dst + at, from, n);
  Terminate(dst, cap, at + n + tail);
  if (copy != nullptr) DEALLOCATE(copy, n);
}

void StrDelete(char* s, std::size_t cap, std::size_t at, std::size_t count) {
  const std::size_t len = StrLen(s, cap);
  if (at >= len) return;
  const std::size_t n = std::min(count, len - at);
  std::memmove(s + at, s + at + n, len - at - n);
  Terminate(s, cap, len - n);
}

// Too small an array keeps the leading digits, as every cut keeps the front.
void CardToStr(std::uint32_t n, char* dst, std::size_t cap) {
  char digits[10];
  std::size_t k = sizeof digits;
  do {
    digits[--k] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  StrAssign(dst, cap, std::string_view(digits + k, sizeof digits - k));
}

bool Digits(std::string_view s, std::uint64_t limit, std::uint32_t& value) {
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > limit) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool StrToCard(std::string_view s, std::uint32_t& n) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && s[i] == '+') ++i;
  if (i == s.size()) return false;
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  n = static_cast<std::uint32_t>(value);
  return true;
}
