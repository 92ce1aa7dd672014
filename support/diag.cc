#include "support/diag.h"

#include <cstdlib>

#include "support/platform/console.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

void WriteString(std::string_view text) { sys::WriteStd(sys::kStdErr, text.data(), text.size()); }

void WriteLn() { WriteString(sys::kLineEnd); }

void WrNum(std::uint32_t n) {
  char buf[10];
  std::size_t i = sizeof buf;
  do {
    buf[--i] = kDigits[n % 10];
    n /= 10;
  } while (n != 0);
  WriteString(std::string_view(buf + i, sizeof buf - i));
}

void WrXword(std::uint32_t n) {
  char buf[10];
  std::size_t i = sizeof buf;
  buf[--i] = 'H';
  do {
    buf[--i] = kDigits[n % 16];
    n /= 16;
  } while (n != 0);
  if (buf[i] >= 'A') buf[--i] = '0';
  WriteString(std::string_view(buf + i, sizeof buf - i));
}

[[noreturn]] void AbEnd(std::uint16_t code) {
  // The fault handler that reports the code and writes the dump comes with
  // the storage manager; until then the line is written here.
  WriteString("AbEnd ");
  WrXword(code);
  WriteString(" at ");
  WrXword(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))));
  WriteLn();
  std::abort();
}
