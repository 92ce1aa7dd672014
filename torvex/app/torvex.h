// The TORVEX program: one maintenance pass from start to exit code.
#pragma once

[[noreturn]] void TorvexMain(int argc, char** argv);
