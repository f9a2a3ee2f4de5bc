// The program: command line, start-up, signals, the main loop and shutdown.
#pragma once

namespace vectord {

// Runs the daemon; returns only with an exit status for a usage error.
int daemon_main(int argc, char** argv);
// After SIGTERM (from the main loop): a supplier multicasts every route as unreachable;
// then exit 0.
[[noreturn]] void term();

}  // namespace vectord
