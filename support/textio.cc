#include "support/textio.h"

#include "support/platform/console.h"

void OutStr(std::string_view text) { sys::WriteStd(sys::kStdOut, text.data(), text.size()); }

void OutLn() { sys::WriteStd(sys::kStdOut, sys::kLineEnd, sizeof sys::kLineEnd - 1); }
