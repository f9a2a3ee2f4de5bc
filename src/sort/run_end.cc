// The end of a run: one claim, the other threads stopped in a handler of their own, then
// the clean-up and the exit status.
#include "sort/run_end.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "sort/tempfile.h"

namespace {

// The run's threads and whether each has stopped.
struct thread_slot {
    std::atomic<pid_t> tid{0};
    std::atomic<int> stopped{0};
};
constexpr unsigned MAX_THREADS = 1024;
thread_slot slots[MAX_THREADS];
std::atomic<unsigned> slots_used{0};
std::atomic<pid_t> owner{0};

pid_t self() {
    return pid_t(syscall(SYS_gettid));
}

thread_slot* slot_of(pid_t tid) {
    unsigned n = slots_used.load();
    if (n > MAX_THREADS) n = MAX_THREADS;
    for (unsigned i = 0; i < n; i++)
        if (slots[i].tid.load() == tid) return &slots[i];
    return nullptr;
}

// Waits at most this long for a thread to stop: one that cannot (it is not ours to
// stop) must not keep the run from ending.
constexpr long STOP_WAIT_MS = 5000;

}  // namespace

int run_end_stop_signal() {
    return SIGRTMIN + 3;
}

void run_end_outside_signals(sigset_t* set) {
    sigfillset(set);
    for (int sig : {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(set, sig);
}

void run_end_register_thread() {
    unsigned i = slots_used.fetch_add(1);
    if (i < MAX_THREADS) slots[i].tid.store(self());
}

[[noreturn]] void run_end_wait() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    if (thread_slot* s = slot_of(self())) s->stopped.store(1);
    for (;;) pause();
}

void run_end_claim() {
    pid_t me = self();
    pid_t none = 0;
    if (owner.compare_exchange_strong(none, me) || none == me) return;
    run_end_wait();
}

void run_end_stop_others() {
    pid_t me = self();
    pid_t pid = getpid();
    unsigned n = slots_used.load();
    if (n > MAX_THREADS) n = MAX_THREADS;
    for (unsigned i = 0; i < n; i++) {
        pid_t tid = slots[i].tid.load();
        if (tid != 0 && tid != me && slots[i].stopped.load() == 0)
            syscall(SYS_tgkill, pid, tid, run_end_stop_signal());
    }
    struct timespec tick = {0, 1000000};
    for (long waited = 0; waited < STOP_WAIT_MS; waited++) {
        bool all = true;
        for (unsigned i = 0; i < n; i++) {
            pid_t tid = slots[i].tid.load();
            if (tid != 0 && tid != me && slots[i].stopped.load() == 0) all = false;
        }
        if (all) return;
        nanosleep(&tick, nullptr);
    }
}

[[noreturn]] void run_end_fatal(int status) {
    run_end_claim();
    fflush(stdout);
    fflush(stderr);
    run_end_stop_others();
    cleanup_now();
    _exit(status);
}
