// Death tests of the fatal-error path. Errout writes "Line " and the message
// to standard output but the statement number to standard error, and a
// death test reads standard error only.
#pragma once
#include <unistd.h>

#include <string>
#include <string_view>

// First thing in the death statement: the whole fatal line then reaches the
// test, in the order it was written.
inline void StdoutToStderr() { ::dup2(2, 1); }

// A regular expression for the whole line "Line N:  message", with any
// statement number or the given one; `message` is taken literally. (What the
// exit path writes after it, such as a unit test's missing exception
// handler, may follow.)
inline std::string FatalLine(std::string_view message, long stmt = -1) {
  std::string re = "(^|\n)Line " + (stmt < 0 ? std::string("[0-9]+") : std::to_string(stmt)) + ":  ";
  for (char c : message) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) re += '\\';
    re += c;
  }
  return re + "\n";
}
