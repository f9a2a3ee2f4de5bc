// The end of a run, reached once per process whatever ends it: an error, a signal taken by
// the main thread, or a fault taken by a worker (an input that shrank under its mapping).
// The first thread to claim the end does it; the others are stopped first, so that while
// the guarded output is restored and the temporaries are removed no thread creates
// another temporary, truncates the output or writes into it, and no second message is
// written. Everything here is safe in a signal handler.
#pragma once

#include <signal.h>

// The signal that stops a thread for the end of the run; never blocked by workers.
int run_end_stop_signal();
// Fills set with every signal that may come from outside the thread: all but the faults
// (SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT), which the thread that
// caused them takes whatever its mask.
void run_end_outside_signals(sigset_t* set);
// Notes the calling thread as one of the run's (the main thread at start-up, each
// worker as it starts), to be stopped when another ends the run.
void run_end_register_thread();
// Claims the end of the run for the calling thread and returns; a thread that comes
// after another has claimed it is stopped here and never returns.
void run_end_claim();
// Stops every other noted thread, and returns once they all wait for the process to end.
void run_end_stop_others();
// Stops the calling thread for good (every signal blocked) after noting it stopped.
[[noreturn]] void run_end_wait();
// The fatal end of a run (die, usage): the others stopped, the exit clean-up, the status.
[[noreturn]] void run_end_fatal(int status);
