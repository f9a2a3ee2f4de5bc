// taskargs: prints the arguments, environment and auxiliary vector of
// processes and core files.
#pragma once

namespace taskargs {

// The whole program: returns the exit status (1 when an operand could not be
// examined or the program gave up, 2 for a usage error).
int run(int argc, char** argv);

}  // namespace taskargs
