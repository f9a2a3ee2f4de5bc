// Signal handlers that note, the fault handlers that restore, and the wait that lets them in.
#include "taskmon/signals.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/command/command.h"
#include "taskmon/messages.h"
#include "taskmon/terminal.h"

namespace taskmon {

volatile sig_atomic_t sig_winch = 0, sig_tstp = 0, sig_quit = 0, sig_end = 0;

namespace {

sigset_t noted;     // blocked outside wait_for
sigset_t original;  // the mask the program started with

// Signals a fault raises: their handler cannot return to the loop.
constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
// The other signals whose default action ends the process; the real-time
// signals are added at run time.
constexpr int ENDING[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,   SIGVTALRM,
                          SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGSTKFLT, SIGPWR};

void on_signal(int sig) {
    switch (sig) {
        case SIGWINCH:
            sig_winch = 1;
            break;
        case SIGTSTP:
            sig_tstp = 1;
            break;
        case SIGINT:
        case SIGTERM:
        case SIGHUP:
            sig_quit = 1;
            break;
        default:
            if (!sig_end) sig_end = sig;
            break;
    }
}

// Gives `sig` its default action, also inside a handler: 0, or -1 with errno.
int set_default(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(sig, &sa, nullptr);
}

void on_fault(int sig) {
    restore_in_handler();
    // Without its default action the signal would only come back here.
    if (set_default(sig) != 0) ::_exit(128 + sig);
    ::raise(sig);  // delivered when the handler returns (or the fault recurs)
}

bool ignored(int sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) Die("sigaction failed");
    return old.sa_handler == SIG_IGN;
}

void install(int sig, void (*handler)(int)) {
    if (ignored(sig)) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a signal ends the wait
    if (::sigaction(sig, &sa, nullptr) != 0) Die("sigaction failed");
    if (handler == on_signal) sigaddset(&noted, sig);
}

// Changes the signal mask; a program that cannot is not safe to run on.
void mask(int how, const sigset_t* set, sigset_t* old) {
    if (::sigprocmask(how, set, old) != 0) Die("sigprocmask failed");
}

}  // namespace

void install_handlers(const settings& s, bool terminal_held) {
    sigemptyset(&noted);
    mask(SIG_SETMASK, nullptr, &original);
    for (int sig : {SIGTSTP, SIGINT, SIGTERM, SIGHUP}) install(sig, on_signal);
    if (s.window_sized) install(SIGWINCH, on_signal);
    if (terminal_held) {
        for (int sig : ENDING) install(sig, on_signal);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_signal);
        for (int sig : FAULTS) install(sig, on_fault);
    }
    mask(SIG_BLOCK, &noted, nullptr);
}

void reinstall(int sig) {
    if (sigismember(&noted, sig)) install(sig, on_signal);
}

void suspend_self() {
    if (set_default(SIGTSTP) != 0) Die("sigaction failed");
    ::kill(0, SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    // The stop takes effect here; a SIGTSTP inherited as ignored stays so.
    mask(SIG_UNBLOCK, &tstp, nullptr);
    mask(SIG_BLOCK, &tstp, nullptr);
}

bool wait_for(bool input, long long ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int rc = ::ppoll(input ? &p : nullptr, input ? 1 : 0, &ts, &original);
    return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

void end_by_signal(int sig) {
    command::flush_output();
    // Where the signal cannot end the process, its status says which it was.
    if (set_default(sig) != 0) ::_exit(128 + sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::raise(sig);
    // Unblocked, the signal ends the process before this returns; where it cannot be
    // unblocked, the status below still says which signal it was.
    if (::sigprocmask(SIG_UNBLOCK, &one, nullptr) != 0) ::_exit(128 + sig);
    ::_exit(128 + sig);
}

}  // namespace taskmon
