// The daemon's signals: their handlers, holding them around shared state, and the note
// SIGTERM leaves for the main loop.
//
// The handlers of SIGALRM (the timer), SIGHUP (a rescan), SIGUSR1 and SIGUSR2 (the dumps)
// do the daemon's work and write the trace stream; each holds the others while it runs,
// and the main loop holds them around everything it does with the table, the interface
// list or the trace stream.  SIGTERM is never held: its handler only notes the request,
// and the main loop withdraws the routes and ends the daemon.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace vectord {

// SIGALRM, SIGHUP, SIGUSR1 and SIGUSR2.
sigset_t working_signals();

// Holds signals for the life of the object.  A mask that cannot be changed (which only a
// fault of the program could cause) is logged and ends the daemon with status 1.
class signal_hold {
  public:
    explicit signal_hold(const sigset_t& set);
    explicit signal_hold(std::initializer_list<int> sigs);
    ~signal_hold();
    signal_hold(const signal_hold&) = delete;
    signal_hold& operator=(const signal_hold&) = delete;

  private:
    sigset_t old_;
};

// Installs the five handlers: 0 or the system error code.
int install_handlers();
// Whether SIGTERM has come.
bool term_requested();
// A descriptor that becomes readable once SIGTERM has come, for the main loop's poll
// (-1 until the handlers are installed).
int term_fd();

}  // namespace vectord
