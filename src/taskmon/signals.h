// The monitor's signal handling: flags for the loop, and the ending signals.
//
// SIGINT, SIGTERM and SIGHUP ask the loop to quit (status 0), SIGTSTP to
// suspend, SIGWINCH to size the lists again. While the program holds the
// terminal, every other signal whose default action ends the process is
// caught too, so that the terminal is given back first: the asynchronous
// ones only note the signal (the loop then cleans up and ends by it, see
// end_by_signal); those a fault raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS, SIGABRT) cannot return to the loop, so their handler
// restores the terminal itself and lets the signal's default action follow.
// A signal the program inherited as ignored stays ignored.
//
// The noted signals are blocked outside wait_for (which waits with the mask
// the program started with), so that none can slip in between the loop's
// look at the flags and its wait.
#pragma once

#include <csignal>

#include "taskmon/settings.h"

namespace taskmon {

// Set by the handler of an asynchronous ending signal: its number.
extern volatile sig_atomic_t sig_end;

// Installs the handlers; `terminal_held` when the program changes the
// terminal (interactive), which the ending signals must give back.
void install_handlers(const settings& s, bool terminal_held);
// Installs the SIGTSTP (or SIGWINCH) handler again, unless it was ignored.
void reinstall(int sig);
// Stops the process by SIGTSTP, as the default action would, and returns
// when it is continued.
void suspend_self();
// Waits up to `ms` milliseconds with the noted signals let in: true when
// standard input became readable (when `input`), false on a signal or the
// end of the time.
bool wait_for(bool input, long long ms);
// Ends the process by `sig`, with its default action.
[[noreturn]] void end_by_signal(int sig);

}  // namespace taskmon
