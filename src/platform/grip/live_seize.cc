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

#include "grip_impl.h"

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

// Waits for the ended ones among the tracees while threads are being seized
// (see the top of this file).
class reaper {
  public:
    reaper() : thread_([this] { run(); }) {}
    ~reaper() {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void watch(pid_t tid) {
        std::lock_guard<std::mutex> l(m_);
        tids_.push_back(tid);
    }
    // The tracees that ended and were waited for.
    std::vector<pid_t> reaped() {
        std::lock_guard<std::mutex> l(m_);
        return reaped_;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> l(m_);
        while (!cv_.wait_for(l, std::chrono::milliseconds(10), [this] { return done_; })) reap();
        reap();
    }
    void reap() {
        for (pid_t tid : tids_) {
            int st = 0;
            if (waitpid(tid, &st, WNOHANG | __WALL) == tid && (WIFEXITED(st) || WIFSIGNALED(st)))
                reaped_.push_back(tid);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::vector<pid_t> tids_;
    std::vector<pid_t> reaped_;
    std::thread thread_;
};

// Waits until a seized and interrupted thread has stopped. False when it is
// gone (it ended, or took over the process ID in an exec).
bool wait_stopped(tracee& t) {
    for (;;) {
        int st = 0;
        pid_t r = waitpid(t.tid, &st, __WALL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WIFSTOPPED(st)) return false;  // it exited meanwhile
        if ((st >> 16) == PTRACE_EVENT_STOP) return true;
        // A signal arrived before the interrupt: keep it for the detach. The
        // thread stays stopped in its signal-delivery stop.
        t.pending_signal = WSTOPSIG(st);
        return true;
    }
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

// One pass at holding every thread: 0, a grip_error, or RETRY.
int seize_all(grip_handle* h, pid_t pid, reaper& r) {
    uint64_t start = program_start(pid);
    // Threads created meanwhile show up in the next listing, so repeat until
    // a listing brings nothing new.
    for (bool again = true; again;) {
        again = false;
        for (pid_t tid : list_threads(pid)) {
            bool known = std::any_of(h->tracees.begin(), h->tracees.end(),
                                     [&](const tracee& t) { return t.tid == tid; });
            if (known || thread_ended(pid, tid)) continue;
            if (int e = seize(tid, h->tracees.empty())) {
                if (e == ESRCH) continue;  // that thread ended
                // Once one thread is held the caller may trace the process:
                // a thread refusing now is on its way out.
                if (e == EPERM && !h->tracees.empty()) continue;
                if (e == EPERM && tracer_of(pid) != 0 && tracer_of(pid) != getpid()) return G_BUSY;
                if (e == EPERM && thread_ended(pid, pid)) return vanished(pid);
                return e == EPERM || e == EACCES ? G_PERM : G_STRANGE;
            }
            tracee t{tid, 0};
            if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 || !wait_stopped(t)) {
                // Gone between the seize and the stop: it ended, or executed
                // a program (found below).
                ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
                continue;
            }
            h->tracees.push_back(t);
            r.watch(tid);
            again = true;
        }
    }
    // Held threads that were killed meanwhile (by an exec, or a signal).
    for (pid_t gone : r.reaped())
        h->tracees.erase(std::remove_if(h->tracees.begin(), h->tracees.end(),
                                        [&](const tracee& t) { return t.tid == gone; }),
                         h->tracees.end());
    if (program_start(pid) != start) return RETRY;
    return h->tracees.empty() ? vanished(pid) : 0;
}

}  // namespace

pid_t tracer_of(pid_t pid) {
    return tracer_in("/proc/" + std::to_string(pid) + "/status");
}

void live_release(grip_handle* h) {
    for (const tracee& t : h->tracees) {
        if (ptrace(PTRACE_DETACH, t.tid, nullptr,
                   reinterpret_cast<void*>(static_cast<long>(t.pending_signal))) == 0 ||
            errno != ESRCH)
            continue;
        // It was killed while held: it stays until its tracer (this process)
        // has waited for it, and an exec of the process waits for that.
        for (int i = 0; i < 100; ++i) {
            int st = 0;
            pid_t r = waitpid(t.tid, &st, WNOHANG | __WALL);
            if (r == t.tid && (WIFEXITED(st) || WIFSIGNALED(st))) break;
            if (r < 0 && errno != EINTR) break;
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    h->tracees.clear();
}

namespace {

// Lets go of a thread seized under another ID (it executed a program and took
// over the process ID): it stops at the interrupt it was sent, then goes.
void release_strays(pid_t pid) {
    for (pid_t tid : list_threads(pid)) {
        std::string path =
            "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status";
        if (tracer_in(path) != getpid()) continue;
        for (int i = 0; i < 1000; ++i) {
            int st = 0;
            pid_t r = waitpid(tid, &st, WNOHANG | __WALL);
            if (r == tid && WIFSTOPPED(st)) break;
            if (r < 0 && errno != EINTR) break;
            timespec pause{0, 100000};
            nanosleep(&pause, nullptr);
        }
        ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
}

}  // namespace

int seize_process(grip_handle* h, pid_t pid) {
    // One watchdog for all the passes: the threads a pass held and that ended
    // are waited for even after it.
    reaper r;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int err = seize_all(h, pid, r);
        if (err != RETRY) {
            if (err != 0) live_release(h);
            return err;
        }
        live_release(h);
        release_strays(pid);
    }
    return thread_ended(pid, pid) ? vanished(pid) : G_LOST;
}

}  // namespace grip_detail
