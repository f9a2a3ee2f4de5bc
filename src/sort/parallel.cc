// Worker threads started with every signal blocked but the faults and the signal that
// stops them for the end of the run (see parallel.h for where each signal goes).
#include "sort/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sort/run_end.h"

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

// One job handed to the pool: the pieces not yet taken, and the threads at work on it.
struct batch_t {
    const std::function<void(unsigned)>* job;
    unsigned count;
    std::atomic<unsigned> next{0};
    unsigned active = 0;  // under the pool's lock
};

// Threads started once, with every outside signal blocked, that take the pieces of each
// job handed to them; they wait between jobs and end with the process.
class pool_t {
  public:
    explicit pool_t(unsigned threads) {
        sigset_t all, old;
        run_end_outside_signals(&all);
        sigdelset(&all, run_end_stop_signal());
        pthread_sigmask(SIG_BLOCK, &all, &old);
        for (unsigned i = 0; i < threads; i++) {
            try {
                std::thread(&pool_t::serve, this).detach();
                size_++;
            } catch (...) {
                break;  // fewer threads: the caller does the rest
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    unsigned size() const { return size_; }

    // Hands job's pieces to the pool; the caller runs beside (if any) and then takes
    // pieces too, and returns when all are done.
    void run(unsigned count, const std::function<void(unsigned)>& job,
             const std::function<void()>* beside) {
        auto b = std::make_shared<batch_t>();
        b->job = &job;
        b->count = count;
        {
            std::lock_guard<std::mutex> hold(lock_);
            current_ = b;
            generation_++;
        }
        wake_.notify_all();
        if (beside != nullptr) (*beside)();
        for (unsigned i; (i = b->next.fetch_add(1)) < count;) job(i);
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [&] { return b->active == 0; });
    }

  private:
    void serve() {
        run_end_register_thread();
        uint64_t seen = 0;
        for (;;) {
            std::shared_ptr<batch_t> b;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return generation_ != seen; });
                seen = generation_;
                b = current_;
                b->active++;
            }
            for (unsigned i; (i = b->next.fetch_add(1)) < b->count;) (*b->job)(i);
            std::lock_guard<std::mutex> hold(lock_);
            if (--b->active == 0) done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::shared_ptr<batch_t> current_;
    uint64_t generation_ = 0;
    unsigned size_ = 0;
};

// The pool of the run, made at first use (and never torn down: its threads end with the
// process, waiting).
pool_t* pool() {
    static pool_t* p = new pool_t(worker_count() - 1);
    return p;
}

}  // namespace

unsigned workers_at_once() {
    return worker_count() <= 1 ? 1 : pool()->size() + 1;
}

void run_workers(unsigned count, const std::function<void(unsigned)>& job) {
    if (count <= 1) {
        for (unsigned i = 0; i < count; i++) job(i);
        return;
    }
    pool()->run(count, job, nullptr);
}

void run_beside(unsigned count, const std::function<void(unsigned)>& job,
                const std::function<void()>& beside) {
    pool()->run(count, job, &beside);
}
