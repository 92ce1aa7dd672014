// The swclose program: posts a close request to every window whose Window
// List title begins with the text on the command line.
#pragma once
#include "swclose/window_list.h"

// Runs the program on the given Window List; returns the exit code: 0 when
// at least one window was asked to close, 1 when no title matched, 3 on a
// usage error. Everything it reports goes to standard error.
int SwClose(int argc, const char* const* argv, WindowList& windows);
