/*
 * Hands the command line to TorvexMain, which ends the process itself.
 */
#include "torvex/app/torvex.h"

int main(int argc, char** argv) { TorvexMain(argc, argv); }
