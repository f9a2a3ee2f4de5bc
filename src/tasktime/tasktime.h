// tasktime: runs a command, then reports its real, user and system time.
#pragma once

namespace tasktime {

// The whole program: returns the exit status.
int run(int argc, char** argv);

}  // namespace tasktime
