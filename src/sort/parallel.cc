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

namespace {

// Starts job(first) .. job(count - 1) on threads with every outside signal blocked; the
// pieces no thread could be had for are listed in *here.
std::vector<std::thread> start(unsigned first, unsigned count,
                               const std::function<void(unsigned)>& job,
                               std::vector<unsigned>* here) {
    sigset_t all, old;
    sigfillset(&all);
    for (int sig : {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::vector<std::thread> threads;
    threads.reserve(count - first);
    for (unsigned i = first; i < count; i++) {
        try {
            threads.emplace_back(job, i);
        } catch (...) {
            here->push_back(i);  // no thread to be had: the piece is done here
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return threads;
}

}  // namespace

void run_workers(unsigned count, const std::function<void(unsigned)>& job) {
    if (count <= 1) {
        job(0);
        return;
    }
    std::vector<unsigned> here{0};
    std::vector<std::thread> threads = start(1, count, job, &here);
    for (unsigned i : here) job(i);
    for (auto& t : threads) t.join();
}

void run_beside(unsigned count, const std::function<void(unsigned)>& job,
                const std::function<void()>& beside) {
    std::vector<unsigned> here;
    std::vector<std::thread> threads = start(0, count, job, &here);
    beside();
    for (unsigned i : here) job(i);
    for (auto& t : threads) t.join();
}
