// Holding every thread of a live process with ptrace, and letting them go.
//
// Threads start and end while they are being seized, and a thread may execute
// a new program meanwhile. The kernel's exec waits until every other thread
// of the process is gone, and a traced thread that it kills is gone only once
// its tracer has waited for it; the exec holds the process's credential lock
// meanwhile, which PTRACE_SEIZE of any of its threads waits for. So while the
// threads are being seized a watchdog thread of ours waits for the ended
// tracees, which lets such an exec finish; the grab then starts again, since
// the process is a new program.
#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/grip/grip_impl.h"

namespace grip_detail {

std::vector<pid_t> list_threads(pid_t pid) {
    std::vector<pid_t> tids;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    handle::unique_dir d(opendir(dir.c_str()));
    if (!d) return tids;
    while (dirent* e = readdir(d.get())) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

bool thread_ended(pid_t pid, pid_t tid) {
    procfs::stat_fields st;
    if (procfs::read_stat(pid, tid, st) != 0) return true;
    return st.state == 'Z' || st.state == 'X';
}

namespace {

pid_t tracer_in(const std::string& status_path) {
    std::string status;
    if (!read_file(status_path, status)) return 0;
    size_t at = status.find("\nTracerPid:");
    if (at == std::string::npos) return 0;
    return static_cast<pid_t>(std::atoi(status.c_str() + at + 11));
}

constexpr int RETRY = -1;  // the process changed under the grab: start again

// How long the threads of one listing may take to stop. A thread asleep where
// no stop reaches it (uninterruptibly) is not waited for beyond it.
constexpr auto STOP_TIME = std::chrono::seconds(1);

// What a poll of a tracee found.
enum class news { none, stopped, ended, gone };

// The one place that waits for the tracees. While threads are being seized a
// watchdog thread of its own waits for the held ones that end (see the top of
// this file); whatever a wait collects, a stop included, is kept for the step
// that asks for it, so that no status is taken by one waiter while another
// waits for it. Every wait polls: none can block.
class tracker {
  public:
    // With a watchdog while threads are being seized; without one to let go.
    explicit tracker(bool watchdog) {
        if (watchdog) thread_ = std::thread([this] { run(); });
    }
    ~tracker() {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    tracker(const tracker&) = delete;
    tracker& operator=(const tracker&) = delete;

    void watch(pid_t tid) {
        std::lock_guard<std::mutex> l(m_);
        watched_.push_back(tid);
    }
    // The oldest status collected for tid and not yet taken, after one poll.
    // A stop that is not a ptrace event stop is a signal that arrived first:
    // its number goes to *signal.
    news take(pid_t tid, int* signal) {
        std::lock_guard<std::mutex> l(m_);
        if (!poll(tid)) {
            auto it = statuses_.find(tid);
            if (it == statuses_.end() || it->second.empty()) return news::gone;
        }
        auto it = statuses_.find(tid);
        if (it == statuses_.end() || it->second.empty()) return news::none;
        int st = it->second.front();
        it->second.erase(it->second.begin());
        if (!WIFSTOPPED(st)) return news::ended;
        *signal = (st >> 16) == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(st);
        return news::stopped;
    }
    // Lets a stopped tracee go, handing it `signal`, and drops what was
    // collected of it: a later tracee under its ID starts afresh. 0 or the
    // errno of the refusal (ESRCH: it is not in a stop).
    int detach(pid_t tid, int signal) {
        std::lock_guard<std::mutex> l(m_);
        int e = ptrace(PTRACE_DETACH, tid, nullptr,
                       reinterpret_cast<void*>(static_cast<long>(signal))) == 0
                    ? 0
                    : errno;
        statuses_.erase(tid);
        return e;
    }

  private:
    // One wait for tid, its status kept; false when tid is no tracee of ours.
    bool poll(pid_t tid) {
        for (;;) {
            int st = 0;
            pid_t r = waitpid(tid, &st, WNOHANG | __WALL);
            if (r == 0) return true;
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            statuses_[tid].push_back(st);
            return true;
        }
    }
    void run() {
        std::unique_lock<std::mutex> l(m_);
        do {
            for (pid_t tid : watched_) poll(tid);
        } while (!cv_.wait_for(l, std::chrono::milliseconds(10), [this] { return done_; }));
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::vector<pid_t> watched_;
    std::unordered_map<pid_t, std::vector<int>> statuses_;
    std::thread thread_;
};

// Waits, up to STOP_TIME, until the seized and interrupted threads of `batch`
// have stopped. The stopped ones go to h->tracees;
// those that ended or took over the process ID in an exec are left out; those
// that did not stop in time stay seized in h->unheld, looked at without being
// held. True when one was held.
bool collect_stops(grip_handle* h, std::vector<pid_t> batch, tracker& tr) {
    bool any = false;
    auto deadline = std::chrono::steady_clock::now() + STOP_TIME;
    auto pause = std::chrono::microseconds(20);
    while (!batch.empty()) {
        size_t before = batch.size();
        for (size_t i = 0; i < batch.size();) {
            int signal = 0;
            news n = tr.take(batch[i], &signal);
            if (n == news::none) {
                ++i;
                continue;
            }
            if (n == news::stopped) {
                h->tracees.push_back({batch[i], signal});
                any = true;
            }
            batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (batch.empty()) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            for (pid_t tid : batch) h->unheld.push_back({tid, true});
            break;
        }
        if (batch.size() < before) pause = std::chrono::microseconds(20);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    return any;
}

// Seizes one thread; 0, or the errno of a refusal. A thread that is exiting
// refuses with EPERM, as does a thread the caller may not trace; the thread
// that takes over the process ID in an exec is briefly not there. So a
// refusal of the first thread is tried again a few times, 1 ms apart.
int seize(pid_t tid, bool first) {
    for (int tries = first ? 20 : 1;; --tries) {
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0) return 0;
        int e = errno;
        if (e != EPERM || tries <= 1) return e;
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// What a process that could not be held at all has become: gone, or ending
// (every thread of it exiting).
int vanished(pid_t pid) {
    procfs::stat_fields st;
    if (procfs::read_stat(pid, 0, st) != 0) return G_NOPROC;
    return G_ZOMB;
}

// Where the process's initial stack starts: a new program (an exec) has a
// new one. 0 when the process is gone.
uint64_t program_start(pid_t pid) {
    procfs::stat_fields st;
    return procfs::read_stat(pid, 0, st) == 0 ? st.startstack : 0;
}

bool known(const grip_handle* h, pid_t tid) {
    return std::any_of(h->tracees.begin(), h->tracees.end(),
                       [&](const tracee& t) { return t.tid == tid; }) ||
           std::any_of(h->unheld.begin(), h->unheld.end(),
                       [&](const unheld_thread& t) { return t.tid == tid; });
}

// One pass at holding every thread: 0, a grip_error, or RETRY.
int seize_all(grip_handle* h, pid_t pid, tracker& tr) {
    uint64_t start = program_start(pid);
    h->program_start = start;
    // Threads created meanwhile show up in the next listing, so repeat until
    // a listing brings nothing new.
    for (bool again = true; again;) {
        std::vector<pid_t> batch;
        for (pid_t tid : list_threads(pid)) {
            if (known(h, tid) || thread_ended(pid, tid)) continue;
            // A parent in vfork stops only once its child has executed a
            // program or ended: it is looked at without being held.
            if (in_vfork(pid, tid, h->psinfo.pr_dmodel)) {
                h->unheld.push_back({tid, false});
                continue;
            }
            bool first = h->tracees.empty() && batch.empty();
            if (int e = seize(tid, first)) {
                if (e == ESRCH) continue;  // that thread ended
                // Once one thread is held the caller may trace the process:
                // a thread refusing now is on its way out.
                if (e == EPERM && !first) continue;
                if (e == EPERM && tracer_of(pid) != 0 && tracer_of(pid) != getpid()) return G_BUSY;
                if (e == EPERM && thread_ended(pid, pid)) return vanished(pid);
                return e == EPERM || e == EACCES ? G_PERM : G_STRANGE;
            }
            // Watched from now on: an exec may kill it before it stops. A
            // thread that refuses the interrupt has ended; its end is
            // collected with the others.
            tr.watch(tid);
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            batch.push_back(tid);
        }
        again = collect_stops(h, batch, tr);
    }
    // Held threads that were killed meanwhile (by an exec, or a signal).
    std::erase_if(h->tracees, [&](const tracee& t) {
        int signal = 0;
        news n = tr.take(t.tid, &signal);
        return n == news::ended || n == news::gone;
    });
    if (program_start(pid) != start) return RETRY;
    return h->tracees.empty() && h->unheld.empty() ? vanished(pid) : 0;
}

}  // namespace

pid_t tracer_of(pid_t pid) {
    return tracer_in("/proc/" + std::to_string(pid) + "/status");
}

namespace {

// Lets a seized thread go once it stops, sending it a stop of its own: one
// that executed a program may have lost the stop it was sent. True unless it
// is still running after `time` (it cannot be detached then; the kernel lets
// it go when this process ends). A thread killed meanwhile stays until its
// tracer has waited for it, and an exec of the process waits for that: its
// end is taken here too.
bool stop_and_let_go(tracker& tr, pid_t tid, std::chrono::milliseconds time) {
    ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        int signal = 0;
        news n = tr.take(tid, &signal);
        if (n == news::stopped) return tr.detach(tid, signal) != ESRCH;
        if (n != news::none) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Lets go of every thread of the process that this process still traces:
// held ones under another ID (one executed a program and took over the
// process ID).
void release_strays(pid_t pid, tracker& tr) {
    for (pid_t tid : list_threads(pid)) {
        std::string path =
            "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status";
        if (tracer_in(path) == getpid()) stop_and_let_go(tr, tid, std::chrono::milliseconds(100));
    }
}

// Lets every thread of the handle go; true when each went as it was held.
bool let_go(grip_handle* h, tracker& tr) {
    bool plain = true;
    for (const tracee& t : h->tracees) {
        if (tr.detach(t.tid, t.pending_signal) != ESRCH) continue;
        // Not in its stop: it was killed, or it is a thread that took over
        // the ID in an exec.
        plain = false;
        stop_and_let_go(tr, t.tid, std::chrono::milliseconds(100));
    }
    h->tracees.clear();
    // A seized thread that did not stop in time may have stopped since.
    for (const unheld_thread& u : h->unheld)
        if (u.seized) stop_and_let_go(tr, u.tid, std::chrono::milliseconds(100));
    h->unheld.clear();
    return plain;
}

}  // namespace

void live_release(grip_handle* h) {
    tracker tr(false);
    if (!let_go(h, tr) || program_start(h->pid) != h->program_start) release_strays(h->pid, tr);
}

int seize_process(grip_handle* h, pid_t pid) {
    // One watchdog for all the passes: the threads a pass held and that ended
    // are waited for even after it.
    tracker tr(true);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int err = seize_all(h, pid, tr);
        if (err == 0) return 0;
        let_go(h, tr);
        release_strays(pid, tr);
        if (err != RETRY) return err;
    }
    return thread_ended(pid, pid) ? vanished(pid) : G_LOST;
}

}  // namespace grip_detail
