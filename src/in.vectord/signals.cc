// The signal handlers and signal holds.
#include "in.vectord/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "in.vectord/interface.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"
#include "in.vectord/timer.h"

namespace vectord {

namespace {

volatile sig_atomic_t term_seen = 0;
int term_pipe[2] = {-1, -1};

[[noreturn]] void mask_failed() {
    log_error("sigprocmask: %m");
    _exit(1);
}

void on_alarm(int) {
    timer();
}
void on_hup(int) {
    rescan();
}
void on_usr1(int) {
    if_dump();
}
void on_usr2(int) {
    rtdump();
}
// Only what is safe in a handler: the flag, and a byte that wakes the main loop's poll.
void on_term(int) {
    int saved = errno;
    term_seen = 1;
    char c = 't';
    [[maybe_unused]] ssize_t n = ::write(term_pipe[1], &c, 1);
    errno = saved;
}

int install(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sa.sa_mask = working_signals();  // the signal itself is held while its handler runs
    return sigaction(sig, &sa, nullptr) == 0 ? 0 : errno;
}

}  // namespace

// The handlers allocate memory (route entries, interface records, the text of addresses
// in dumps), which is not safe while the code they interrupt is allocating too: so none
// of them runs inside another, nor inside a pass of the main loop, whose packets change
// the table.  A dump then waits for the datagram in hand, a few microseconds.
sigset_t working_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGALRM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
    return set;
}

signal_hold::signal_hold(const sigset_t& set) {
    if (sigprocmask(SIG_BLOCK, &set, &old_) != 0) mask_failed();
}

signal_hold::signal_hold(std::initializer_list<int> sigs) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : sigs) sigaddset(&set, s);
    if (sigprocmask(SIG_BLOCK, &set, &old_) != 0) mask_failed();
}

signal_hold::~signal_hold() {
    if (sigprocmask(SIG_SETMASK, &old_, nullptr) != 0) mask_failed();
}

int install_handlers() {
    if (term_pipe[0] < 0 && pipe2(term_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    struct {
        int sig;
        void (*fn)(int);
    } const handlers[] = {{SIGALRM, on_alarm},
                          {SIGHUP, on_hup},
                          {SIGTERM, on_term},
                          {SIGUSR1, on_usr1},
                          {SIGUSR2, on_usr2}};
    for (const auto& [sig, fn] : handlers)
        if (int err = install(sig, fn); err != 0) return err;
    return 0;
}

bool term_requested() {
    return term_seen != 0;
}

int term_fd() {
    return term_pipe[0];
}

}  // namespace vectord
