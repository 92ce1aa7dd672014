// The setting statements BASE, MODE, LOGMODE and MESSAGEINDEX, and the run
// mode given on the command line.
#pragma once
#include <string_view>

void StmtBase();
void StmtMode();
void StmtLogMode();
void StmtMessageIndex();

// Applies the command line's run mode after the whole configuration.
void ModeArg(std::string_view text);
