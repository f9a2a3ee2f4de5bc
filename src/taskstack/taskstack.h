// taskstack: prints the call stack of every LWP of processes and core files.
#pragma once

namespace taskstack {

// The whole program: returns the exit status (the number of operands that
// could not be examined, 2 for a usage error).
int run(int argc, char** argv);

}  // namespace taskstack
