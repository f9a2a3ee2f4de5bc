// tasklibs: lists the shared objects loaded in processes and core files.
#pragma once

namespace tasklibs {

// The whole program: returns the exit status (the number of operands that
// could not be examined, 2 for a usage error).
int run(int argc, char** argv);

}  // namespace tasklibs
