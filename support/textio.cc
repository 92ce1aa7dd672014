#include "support/textio.h"

#include <string>

#include "support/platform/console.h"

namespace {

std::string held;
bool holding = false;

void Write(const char* text, std::size_t size) {
  if (holding) OutRelease();
  sys::WriteStd(sys::kStdOut, text, size);
}

}  // namespace

void OutStr(std::string_view text) { Write(text.data(), text.size()); }

void OutLn() { Write(sys::kLineEnd, sizeof sys::kLineEnd - 1); }

void OutHold(std::string_view line) {
  held.assign(line);
  holding = true;
}

void OutRelease() {
  if (!holding) return;
  holding = false;
  // The line and its end in one write, as every line of the log.
  held += sys::kLineEnd;
  sys::WriteStd(sys::kStdOut, held.data(), held.size());
  held.clear();
}
