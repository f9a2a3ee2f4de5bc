// taskwait: waits until the named processes have terminated.
#pragma once

namespace taskwait {

// The whole program: returns the exit status.
int run(int argc, char** argv);

}  // namespace taskwait
