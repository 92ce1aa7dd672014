#include "torvex/base/log.h"

#include "support/diag.h"
#include "support/platform/console.h"
#include "support/platform/process.h"
#include "support/text.h"
#include "support/textio.h"
#include "torvex/base/globals.h"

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

namespace logline {

namespace {

// Kept between lines so that a line costs no allocation once it has grown.
std::string building;

}  // namespace

bool Wanted(unsigned level) { return level >= LogMode; }

std::string& Start() {
  building.clear();
  return building;
}

void AddNum(std::string& line, std::uint32_t number) {
  char digits[11];
  CardToStr(number, digits);
  line += View(digits);
}

void Finish(std::string& line) {
  line += sys::kLineEnd;
  OutStr(line);
}

}  // namespace logline

namespace {

FatalHook fatal_hook = nullptr;
FatalEnd fatal_end = nullptr;

}  // namespace

void SetFatalHook(FatalHook hook) { fatal_hook = hook; }

void SetFatalEnd(FatalEnd end) { fatal_end = end; }

std::string CodeText(sys::ApiRet rc) {
  char digits[11];
  CardToStr(rc, digits);
  return std::string(View(digits)) + " (" + std::string(sys::ErrorText(rc)) + ")";
}

std::string FileDetail(std::string_view path, sys::ApiRet rc) {
  return " " + std::string(path) + ": code " + CodeText(rc);
}

void Errout(std::string_view message, std::string_view detail) {
  char cut[256];
  StrAssign(cut, message);
  std::string text(View(cut));
  text += detail;
  // The number goes to the log, so that a log kept in a file names the
  // statement, and to standard error as well, where it always went.
  char number[11];
  CardToStr(nstmt, number);
  OutStr("Line " + std::string(View(number)) + ":  " + text + sys::kLineEnd);
  // A line of its own: with both streams in one file, the next night's
  // log starts on a line of its own.
  WrNum(nstmt);
  WriteLn();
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
