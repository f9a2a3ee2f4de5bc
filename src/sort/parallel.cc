// Worker threads started with every signal blocked, so that a signal from outside is
// handled by the main thread alone, which runs the exit clean-up.
#include "parallel.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <thread>
#include <vector>

unsigned worker_count() {
    static const unsigned count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) return 1u;
        int n = CPU_COUNT(&set);
        return n > 0 ? unsigned(n) : 1u;
    }();
    return count;
}

void run_workers(unsigned count, const std::function<void(unsigned)>& job) {
    if (count <= 1) {
        job(0);
        return;
    }
    sigset_t all, old;
    sigfillset(&all);
    for (int sig : {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::vector<std::thread> threads;
    std::vector<unsigned> here{0};  // pieces the calling thread does itself
    threads.reserve(count - 1);
    for (unsigned i = 1; i < count; i++) {
        try {
            threads.emplace_back(job, i);
        } catch (...) {
            here.push_back(i);  // no thread to be had: the piece is done here
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    for (unsigned i : here) job(i);
    for (auto& t : threads) t.join();
}
