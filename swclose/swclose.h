// The swclose program: posts a close request to every window whose Window
// List title begins with the text on the command line.
#pragma once
#include "swclose/window_list.h"

// Runs the program on the given Window List; returns the exit code: 0 when
// at least one window was asked to close (or --help or --version answered),
// 1 when no title matched, 2 when the display cannot be opened, 3 on a usage
// error. --help and --version answer on standard output; everything else it
// reports goes to standard error.
int SwClose(int argc, const char* const* argv, WindowList& windows);
