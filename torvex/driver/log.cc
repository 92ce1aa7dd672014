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

void Errout(std::string_view message, std::string_view detail) {
  char text[256];
  StrAssign(text, message);
  StrAppend(text, detail);
  OutStr("Line ");
  WrNum(nstmt);
  OutStr(":  ");
  OutStr(text);
  OutLn();
  if (Basedir[0] != '\0') ResetDir();
  DeRegExcep();
  sys::ExitProgram(5);
}
