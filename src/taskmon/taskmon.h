// taskmon: the process statistics monitor.
#pragma once

#include "taskmon/settings.h"

namespace taskmon {

// Parses the command line into s (ends the program on bad input).
void parse_command_line(int argc, char** argv, settings& s);
// Checks the option combinations (ends the program on a bad one).
void check_combinations(settings& s, int n1, int n2, bool have_n);
// The whole program: its exit status (main checks standard output after it).
int run(int argc, char** argv);

}  // namespace taskmon
