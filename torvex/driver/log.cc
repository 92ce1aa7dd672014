#include "torvex/driver/log.h"

#include "support/diag.h"
#include "support/platform/process.h"
#include "support/text.h"
#include "support/textio.h"
#include "torvex/driver/globals.h"

void LogAdd(unsigned level, std::string_view text) {
  if (level >= LogMode) OutStr(text);
}

void LogNum(unsigned level, std::uint32_t number) {
  if (level < LogMode) return;
  char digits[11];
  CardToStr(number, digits);
  OutStr(digits);
}

void LogLn(unsigned level) {
  if (level >= LogMode) OutLn();
}

namespace {

FatalHook fatal_hook = nullptr;
FatalEnd fatal_end = nullptr;

}  // namespace

void SetFatalHook(FatalHook hook) { fatal_hook = hook; }

void SetFatalEnd(FatalEnd end) { fatal_end = end; }

void Errout(std::string_view message, std::string_view detail) {
  char text[256];
  StrAssign(text, message);
  StrAppend(text, detail);
  OutStr("Line ");
  WrNum(nstmt);
  OutStr(":  ");
  OutStr(text);
  OutLn();
  // Still in the base directory: the hook works on the store.
  if (FatalHook hook = fatal_hook) {
    fatal_hook = nullptr;
    hook();
  }
  if (Basedir[0] != '\0') ResetDir();
  DeRegExcep();
  if (FatalEnd end = fatal_end) end(5);
  sys::ExitProgram(5);
}
