// The sampler: records of live processes from cached /proc descriptors, re-read in place.
#include "platform/procfs/procfs_sampler.h"

#include "platform/procfs/pidfd_ids.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace procfs {
namespace {

// These sizes include the terminating NUL: pread_slot reads at most size - 1 bytes, so a status
// read takes up to 4095. Functions that read several kinds of file share one buffer of the largest
// size they need.
constexpr size_t STAT_SIZE = 1024;
constexpr size_t STATUS_SIZE = 4096;
constexpr size_t SCHED_SIZE = 128;

// Paths fit the cache's slots: "/proc/4194304/task/4194304/schedstat" is 36.
void proc_path(char (&buf)[FD_PATH_MAX + 1], int32_t pid, const char* file) {
    std::snprintf(buf, sizeof buf, "/proc/%d/%s", pid, file);
}

// The path is also the key under which the cache knows the descriptor, so close_lwp must build
// exactly the strings the readers built.
void task_path(char (&buf)[FD_PATH_MAX + 1], int32_t pid, int32_t tid, const char* file) {
    std::snprintf(buf, sizeof buf, "/proc/%d/task/%d/%s", pid, tid, file);
}

// Clamping keeps the record normalised: C++ division would give a negative tv_nsec for a negative
// input. 1500000000 becomes {1, 500000000}.
timestruc_t ns_time(int64_t ns) {
    if (ns < 0) ns = 0;
    return {ns / 1000000000, ns % 1000000000};
}

// The thread count matters because a thread-group leader that has exited shows state Z while its
// other threads still run; such a process is still alive and its LWPs are worth summing.
bool is_zombie(const stat_fields& st) {
    return (st.state == 'Z' || st.state == 'X') && st.num_threads <= 1;
}

// linux_dirent64 as getdents64 returns it.
struct dirent64_head {
    // The kernel packs entries of varying length: reclen is the distance to the next one, and name
    // is only the first byte of a NUL-terminated string that runs past the struct.
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

}  // namespace

// Failure to open the directory is tolerated: pread_slot then opens by full path, while write_ctl
// and write_lwpctl return false.
sampler::sampler(size_t fd_limit)
    : cache_(fd_limit), proc_fd_(::open(PROC_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

sampler::~sampler() {
    clear();
}

// Boot time includes time spent suspended and shares its origin with stat's starttime, so the
// usage code can subtract a start time from it directly.
int64_t sampler::now_ns() const {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Must be called for a process in each cycle before its records are read: only this refreshes
// seen, which end_cycle uses to keep the node and read_usage and read_lusage use to judge whether
// psinfo is current. The reference stays valid until the node is removed, since nodes are
// allocated singly and never move.
proc_node& sampler::fds_get(int32_t pid) {
    std::unique_ptr<proc_node>& head = table_[static_cast<uint32_t>(pid) % BUCKETS];
    for (proc_node* n = head.get(); n; n = n->next.get()) {
        if (n->pid == pid) {
            n->seen = cycle_;
            return *n;
        }
    }
    auto n = std::make_unique<proc_node>();
    n->pid = pid;
    n->seen = cycle_;
    n->next = std::move(head);
    head = std::move(n);
    ++count_;
    return *head;
}

// Slots are plain integers, so destroying an lwp_files or a proc_node closes nothing. This has to
// run before either is dropped.
void sampler::close_lwp(proc_node& n, lwp_files& l) {
    char path[FD_PATH_MAX + 1];
    task_path(path, n.pid, l.tid, "stat");
    cache_.fd_close_if(l.stat, path);
    task_path(path, n.pid, l.tid, "status");
    cache_.fd_close_if(l.status, path);
    task_path(path, n.pid, l.tid, "schedstat");
    cache_.fd_close_if(l.sched, path);
    l.stat = l.status = l.sched = -1;
}

void sampler::close_node(proc_node& n) {
    char path[FD_PATH_MAX + 1];
    proc_path(path, n.pid, "stat");
    cache_.fd_close_if(n.stat, path);
    proc_path(path, n.pid, "status");
    cache_.fd_close_if(n.status, path);
    proc_path(path, n.pid, "schedstat");
    cache_.fd_close_if(n.sched, path);
    proc_path(path, n.pid, "task");
    cache_.fd_close_if(n.task, path);
    proc_path(path, n.pid, "statm");
    cache_.fd_close_if(n.statm, path);
    // Not a path but the key ids_and_rss files the pidfd under; the two formats must stay the
    // same.
    std::snprintf(path, sizeof path, "pidfd:%d", n.pid);
    cache_.fd_close_if(n.pidfd, path);
    n.stat = n.status = n.sched = n.task = n.statm = n.pidfd = -1;
    for (lwp_files& l : n.lwps) close_lwp(n, l);
    n.lwps.clear();
}

void sampler::fds_rm(int32_t pid) {
    std::unique_ptr<proc_node>* link = &table_[static_cast<uint32_t>(pid) % BUCKETS];
    while (*link) {
        if ((*link)->pid == pid) {
            close_node(**link);
            *link = std::move((*link)->next);
            --count_;
            return;
        }
        // link points at the owning pointer, not at the node, so unlinking works the same for the
        // head of a bucket and for a node further down.
        link = &(*link)->next;
    }
}

// Call once after all reads of a cycle. A node asked for in cycle 5 has seen 5 and survives the
// end of cycle 5; if it is not asked for again, the end of cycle 6 finds 5 != 6 and removes it.
// The counter starts at 1, which leaves 0 in read, ss_read and seen to mean "not yet".
void sampler::end_cycle() {
    cache_.fd_update();
    for (std::unique_ptr<proc_node>& head : table_) {
        std::unique_ptr<proc_node>* link = &head;
        while (*link) {
            if ((*link)->seen != cycle_) {
                close_node(**link);
                *link = std::move((*link)->next);
                --count_;
            } else {
                link = &(*link)->next;
            }
        }
    }
    ++cycle_;
}

void sampler::clear() {
    for (std::unique_ptr<proc_node>& head : table_) {
        while (head) {
            close_node(*head);
            // Detaching the rest of the chain before each node dies keeps destruction iterative;
            // dropping the head alone would destroy the chain recursively.
            head = std::move(head->next);
        }
    }
    count_ = 0;
    cache_.fd_closeall();
}

// Shortage of descriptors is kept apart so that the caller does not take a live process for an
// ended one. It relies on open_error_, so at_open may be true only if the latest failure was an
// open that stored its errno there.
record_status sampler::failed(bool at_open) const {
    if (at_open && (open_error_ == EMFILE || open_error_ == ENFILE)) return {open_error_, true};
    return {ENOENT, at_open};
}

// With a limit of 1024, spare is 32: sentinel files may be added while fewer than 992 descriptors
// are open, others while fewer than 248. A limit of 16 or less leaves no room at all, and every
// file read through pread_slot is then opened for that read alone.
bool sampler::room_for(bool sentinel) const {
    size_t limit = cache_.limit();
    size_t spare = 16 + limit / 64;  // for the files read once and everything else
    if (limit <= spare) return false;
    return cache_.open_count() < (sentinel ? limit - spare : (limit - spare) / 4);
}

ssize_t sampler::pread_slot(int& slot, const char* path, char* buf, size_t size, bool& at_open,
                            bool sentinel) {
    // A file already in its slot is read from there even when the cache is full; the room test
    // only governs new entries. at_open is written on failure only, so callers initialise it.
    ssize_t got;
    if (!cache_.fd_holds(slot, path) && !room_for(sentinel)) {
        // Beyond the cache: read once, keeping every cached descriptor.
        slot = -1;
        // The offset 6 skips "/proc/", making the path relative to the directory descriptor.
        handle::unique_fd fd(proc_fd_ ? ::openat(proc_fd_.get(), path + 6, O_RDONLY | O_CLOEXEC)
                                      : ::open(path, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            open_error_ = errno;
            at_open = true;
            return -1;
        }
        do got = ::pread(fd.get(), buf, size - 1, 0);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            at_open = false;
            return -1;
        }
        buf[got] = '\0';
        return got;
    }
    int s = cache_.fd_open(path, O_RDONLY, slot);
    if (s < 0) {
        open_error_ = errno;
        at_open = true;
        slot = -1;
        return -1;
    }
    slot = s;
    do got = ::pread(cache_.fd_getfd(s), buf, size - 1, 0);
    while (got < 0 && errno == EINTR);
    // An empty read counts as failure, like an error. Closing the slot makes the next attempt open
    // the path afresh, which is how a reused process ID gets a descriptor of the new process.
    if (got <= 0) {
        cache_.fd_close(s);
        slot = -1;
        at_open = false;
        return -1;
    }
    buf[got] = '\0';
    return got;
}

// Returns the CPU share since the previous sample and makes this sample the new baseline. If CPU
// time went from 2.0 s to 2.5 s while the clock advanced 1 s, cpu_share gets 500000000 over
// 1000000000. Without a usable baseline (first sample, other start time, clock not advanced)
// life_share is returned. Since each call moves the baseline, a second read in the same cycle
// measures only the time since the first.
uint16_t sampler::interval_share(int64_t cpu_ns, int64_t now, uint64_t start, uint64_t& last_start,
                                 int64_t& prev_cpu, int64_t& prev_ns, uint16_t life_share) {
    uint16_t share = life_share;
    if (prev_ns >= 0 && last_start == start && now > prev_ns) {
        // CPU time that seems to go backwards counts as none used, which also keeps the cast to
        // unsigned below from wrapping.
        int64_t used = cpu_ns > prev_cpu ? cpu_ns - prev_cpu : 0;
        share = record_fill::cpu_share(static_cast<uint64_t>(used),
                                       static_cast<uint64_t>(now - prev_ns));
    }
    last_start = start;
    prev_cpu = cpu_ns;
    prev_ns = now;
    return share;
}

record_status sampler::read_psinfo(proc_node& n, psinfo_t& out) {
    char path[FD_PATH_MAX + 1];
    char text[STATUS_SIZE];
    bool at_open = false;
    ssize_t got;
    // schedstat first: a single-threaded process whose time on a processor
    // and count of runs have not changed since its last complete read has
    // not run, so nothing that it alone changes has changed.
    schedstat_fields ss;
    bool have_ss = false;
    // The process-level schedstat covers only the main thread, so with several threads an
    // unchanged value would prove nothing about the others and the shortcut is not tried.
    if (n.read == 0 || n.st.num_threads <= 1) {
        // Reading it before stat is essential. If the process runs between the two reads, the
        // stored schedstat is older than the stored stat, so the next cycle sees a difference and
        // reads everything; in the reverse order that run could go unnoticed.
        proc_path(path, n.pid, "schedstat");
        got = pread_slot(n.sched, path, text, SCHED_SIZE, at_open, true);
        if (got < 0 || !parse_schedstat(std::string_view(text, static_cast<size_t>(got)), ss))
            return failed(at_open);
        have_ss = true;
        // ss_read == read ensures the stored schedstat belongs to the same read as the stored
        // stat. Suppose cycle 4 read both and found two threads: cycle 5 then skips schedstat,
        // leaving ss_read 4 and read 5. If that read found one thread again, cycle 6 compares 4
        // with 5 and does a full read.
        if (n.read != 0 && n.ss_read == n.read && ss.run_ns == n.ss.run_ns &&
            ss.slices == n.ss.slices) {
            fill_psinfo(n, n.st, n.sf, out);
            n.ss_read = cycle_;
            return {};
        }
    }
    proc_path(path, n.pid, "stat");
    got = pread_slot(n.stat, path, text, STAT_SIZE, at_open);
    if (got < 0) return failed(at_open);
    stat_fields st;
    if (!parse_stat(std::string_view(text, static_cast<size_t>(got)), st)) return {EIO, false};
    // Must come before fill_psinfo, which overwrites n.start with the new start time. Setting
    // prev_ns to -1 makes the first share of the new process its lifetime share.
    if (n.read != 0 && st.starttime != n.start) {
        // The process ID has been reused: nothing of the old process holds.
        for (lwp_files& l : n.lwps) close_lwp(n, l);
        n.lwps.clear();
        n.prev_ns = -1;
        n.acct = 0;
        n.have_status = false;
    }
    // Reached with several threads, where schedstat was not read above. It is not opened as a
    // sentinel here, as it does not decide whether the process has run.
    if (usage_ && !have_ss) {
        proc_path(path, n.pid, "schedstat");
        got = pread_slot(n.sched, path, text, SCHED_SIZE, at_open);
        if (got < 0 || !parse_schedstat(std::string_view(text, static_cast<size_t>(got)), ss))
            return failed(at_open);
        have_ss = true;
    }
    status_fields sf;
    bool gone = false;
    bool have = false;
    // A pidfd does not supply the context-switch counts, so with usage on status is read directly.
    // A false result with gone unset means only that this route did not work, and status is tried
    // instead.
    if (!usage_ && use_pidfd_) {
        have = ids_and_rss(n, sf, at_open, gone);
        if (gone) return failed(at_open);
    }
    if (!have) {
        proc_path(path, n.pid, "status");
        got = pread_slot(n.status, path, text, STATUS_SIZE, at_open);
        if (got < 0) return failed(at_open);
        if (!parse_status(std::string_view(text, static_cast<size_t>(got)), sf))
            return {EIO, false};
        n.have_status = usage_;
    }
    sf.have_real_ids = true;
    // Stored only now that every file has been read: a failure above leaves the schedstat, stat
    // and status of the last complete read together.
    if (have_ss) {
        n.ss = ss;
        n.ss_read = cycle_;
    }
    fill_psinfo(n, st, sf, out);
    n.st = st;
    n.sf = sf;
    return {};
}

void sampler::fill_psinfo(proc_node& n, const stat_fields& st, const status_fields& sf,
                          psinfo_t& out) {
    // A negative rss_kb means no resident size was supplied; stat's count of pages then stands in,
    // converted to kilobytes, with a negative count taken as 0.
    uint64_t rss = sf.rss_kb >= 0
                       ? static_cast<uint64_t>(sf.rss_kb)
                       : static_cast<uint64_t>(st.rss > 0 ? st.rss : 0) * fill_.page_kb();
    int64_t now = now_ns();
    fill_.fill_psinfo(st, sf, rss, fill_.now_ticks(), out);
    out.pr_dmodel = 0;
    // On entry out.pr_pctcpu holds the lifetime share just filled in, which serves as the
    // fallback. When the caller passes the stored stat unchanged, the CPU time equals the baseline
    // and the share comes out as 0.
    out.pr_pctcpu = interval_share(fill_.tick_ns(st.utime + st.stime), now, st.starttime, n.start,
                                   n.prev_cpu_ns, n.prev_ns, out.pr_pctcpu);
    out.pr_lwp.pr_pctcpu = out.pr_pctcpu;
    n.sampled_ns = now;
    n.read = cycle_;
}

namespace {

// Has the callback form fd_open_with takes; the argument must point to an int32_t process ID.
int open_pidfd(void* pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, *static_cast<int32_t*>(pid), 0));
}

}  // namespace

bool sampler::ids_and_rss(proc_node& n, status_fields& sf, bool& at_open, bool& gone) {
    char key[FD_PATH_MAX + 1];
    std::snprintf(key, sizeof key, "pidfd:%d", n.pid);
    int32_t pid = n.pid;
    handle::unique_fd once;
    // s is a cache slot when 0 or more, -1 when opening failed, and -2 when the descriptor is held
    // by once and closes on return.
    int s = -1;
    if (!cache_.fd_holds(n.pidfd, key) && !room_for(false)) {
        once.reset(open_pidfd(&pid));
        if (once) s = -2;
    } else {
        s = cache_.fd_open_with(key, n.pidfd, open_pidfd, &pid);
    }
    if (s == -1) {
        n.pidfd = -1;
        open_error_ = errno;
        // ENOSYS turns the pidfd route off for the whole sampler, so later processes go straight
        // to status. Other open errors, such as EMFILE, affect this read only.
        if (errno == ENOSYS) use_pidfd_ = false;
        gone = errno == ESRCH;
        at_open = true;
        return false;
    }
    n.pidfd = s >= 0 ? s : -1;
    // ESRCH says the process has ended; any other error is taken as the kernel not supporting the
    // request and also disables the route for good.
    if (int e = pidfd_read_ids(once ? once.get() : cache_.fd_getfd(s), sf); e != 0) {
        if (e == ESRCH)
            gone = true;
        else
            use_pidfd_ = false;
        if (s >= 0) cache_.fd_close(s);
        n.pidfd = -1;
        at_open = false;
        return false;
    }
    char path[FD_PATH_MAX + 1];
    char text[256];
    proc_path(path, n.pid, "statm");
    ssize_t got = pread_slot(n.statm, path, text, sizeof text, at_open);
    uint64_t pages = 0;
    // Having just answered through its pidfd, the process is reported as gone rather than retried
    // through status; failed still turns a shortage of descriptors into its own error. With 4 kB
    // pages, 250 resident pages give an rss_kb of 1000.
    if (got < 0 || !parse_statm_resident(std::string_view(text, static_cast<size_t>(got)), pages)) {
        gone = true;
        return false;
    }
    sf.rss_kb = static_cast<int64_t>(pages * fill_.page_kb());
    return true;
}

record_status sampler::list_lwps(proc_node& n) {
    char path[FD_PATH_MAX + 1];
    proc_path(path, n.pid, "task");
    int s = cache_.fd_open(path, O_RDONLY | O_DIRECTORY, n.task);
    if (s < 0) {
        n.task = -1;
        open_error_ = errno;
        return failed(true);
    }
    n.task = s;
    int fd = cache_.fd_getfd(s);
    // The cached directory descriptor still stands at the end of the last listing; without
    // rewinding, no entries would be returned and a live process would look ended.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        cache_.fd_close(s);
        n.task = -1;
        return {ENOENT, false};
    }
    // LWPs read successfully below are stamped with this cycle. The sweep after the loop drops the
    // rest, and read_lusage tests the same stamp to avoid listing twice.
    uint32_t mark = n.seen;
    alignas(8) char buf[8192];
    char text[STAT_SIZE];
    bool any = false;
    for (;;) {
        long got = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A live process has at least one entry, so a listing without any is treated like an
            // error.
            if (got < 0 || !any) {
                cache_.fd_close(s);
                n.task = -1;
                return {ENOENT, false};
            }
            break;
        }
        for (long at = 0; at < got;) {
            auto* d = reinterpret_cast<dirent64_head*>(buf + at);
            // Advance before any continue, or a skipped entry such as "." would be visited
            // forever.
            at += d->reclen;
            if (d->name[0] < '1' || d->name[0] > '9') continue;
            any = true;
            int32_t tid = 0;
            for (const char* c = d->name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            auto it = std::find_if(n.lwps.begin(), n.lwps.end(),
                                   [tid](const lwp_files& l) { return l.tid == tid; });
            if (it == n.lwps.end()) {
                // Growing the vector may move its elements, so the iterator is taken again, and
                // the reference l is good for this iteration only.
                n.lwps.emplace_back();
                it = n.lwps.end() - 1;
                it->tid = tid;
            }
            lwp_files& l = *it;
            bool at_open = false;
            task_path(path, n.pid, tid, "stat");
            ssize_t len = pread_slot(l.stat, path, text, sizeof text, at_open);
            stat_fields ts;
            if (len < 0 || !parse_stat(std::string_view(text, static_cast<size_t>(len)), ts))
                continue;  // the LWP has just ended
            // Only the baseline is dropped here; l.start is brought up to date by interval_share
            // when read_lpsinfo runs.
            if (ts.starttime != l.start) l.prev_ns = -1;
            l.st = ts;
            l.sampled_ns = now_ns();
            l.seen = mark;
        }
    }
    // LWPs that have ended.
    for (size_t i = 0; i < n.lwps.size();) {
        // The last element fills the gap, so i stays put to have that element checked too. The
        // order this disturbs is restored by the sort below.
        if (n.lwps[i].seen != mark) {
            close_lwp(n, n.lwps[i]);
            n.lwps[i] = std::move(n.lwps.back());
            n.lwps.pop_back();
        } else {
            ++i;
        }
    }
    std::sort(n.lwps.begin(), n.lwps.end(),
              [](const lwp_files& a, const lwp_files& b) { return a.tid < b.tid; });
    return {};
}

record_status sampler::read_lpsinfo(proc_node& n, std::vector<lwpsinfo_t>& out) {
    out.clear();
    if (record_status s = list_lwps(n); !s) return s;
    // Comes from the last psinfo read, so read_psinfo should go first; before any such read the
    // LWPs are treated as those of an ordinary process.
    bool kthread = n.read != 0 && is_kernel_thread(n.st);
    uint64_t ticks = fill_.now_ticks();
    for (lwp_files& l : n.lwps) {
        out.emplace_back();
        lwpsinfo_t& lwp = out.back();
        fill_.fill_lwp(l.st, -1, kthread, ticks, lwp);
        // This is the only place an LWP's baseline moves. The usage functions list LWPs as well
        // but leave it alone, so they do not shorten the interval measured here.
        lwp.pr_pctcpu =
            interval_share(fill_.tick_ns(l.st.utime + l.st.stime), l.sampled_ns, l.st.starttime,
                           l.start, l.prev_cpu_ns, l.prev_ns, lwp.pr_pctcpu);
    }
    return {};
}

bool sampler::lwp_counts(proc_node& n, lwp_files* l, schedstat_fields& ss, status_fields& sf) {
    char path[FD_PATH_MAX + 1];
    char text[STATUS_SIZE];
    bool at_open = false;
    // Callers pass a null l only for a process with a single thread or a zombie, where the
    // process-level figures stand for the whole.
    if (!l && n.ss_read == n.read) {
        ss = n.ss;  // read with psinfo in this cycle
        sf = n.sf;
        return true;
    }
    int& sched = l ? l->sched : n.sched;
    if (l)
        task_path(path, n.pid, l->tid, "schedstat");
    else
        proc_path(path, n.pid, "schedstat");
    ssize_t got = pread_slot(sched, path, text, SCHED_SIZE, at_open);
    if (got < 0 || !parse_schedstat(std::string_view(text, static_cast<size_t>(got)), ss))
        return false;
    if (!l) {
        sf = n.sf;  // read with psinfo in this cycle
        return true;
    }
    task_path(path, n.pid, l->tid, "status");
    got = pread_slot(l->status, path, text, STATUS_SIZE, at_open);
    return got >= 0 && parse_status(std::string_view(text, static_cast<size_t>(got)), sf);
}

void sampler::fill_usage(int32_t lwpid, int32_t count, int64_t now, uint64_t start,
                         const stat_fields& st, uint64_t run_ns, uint64_t wait_ns, int64_t life_ns,
                         uint64_t vctx, uint64_t ictx, prusage_t& u) const {
    // Fields not set below must read as 0, as Linux has no figures for them.
    std::memset(&u, 0, sizeof u);
    u.pr_lwpid = lwpid;
    u.pr_count = count;
    u.pr_tstamp = ns_time(fill_.epoch_ns(now));
    u.pr_create = ns_time(fill_.epoch_ns(fill_.start_ns(start)));
    u.pr_rtime = ns_time(now - fill_.start_ns(start));
    u.pr_utime = ns_time(fill_.tick_ns(st.utime));
    u.pr_stime = ns_time(fill_.tick_ns(st.stime));
    int64_t busy = static_cast<int64_t>(run_ns + wait_ns);
    // Example: a life of 10 s with 2 s running and 1 s waiting leaves 7 s asleep. The guard is
    // needed because the figures come from separate reads, and start times are only as fine as a
    // clock tick, so busy can slightly exceed life.
    u.pr_slptime = ns_time(life_ns > busy ? life_ns - busy : 0);
    u.pr_wtime = ns_time(static_cast<int64_t>(wait_ns));
    u.pr_minf = st.minflt;
    u.pr_majf = st.majflt;
    u.pr_vctx = vctx;
    u.pr_ictx = ictx;
}

record_status sampler::read_usage(proc_node& n, prusage_t& out) {
    // Reuses this cycle's psinfo if there is one. Otherwise it is read here, which also moves the
    // CPU-share baseline although the record is discarded.
    if (n.read != n.seen) {
        psinfo_t ps;
        if (record_status s = read_psinfo(n, ps); !s) return s;
    }
    int64_t now = n.sampled_ns;
    int32_t nlwp = static_cast<int32_t>(n.st.num_threads);
    if (nlwp <= 1 || is_zombie(n.st)) {
        schedstat_fields ss;
        status_fields sf;
        if (!lwp_counts(n, nullptr, ss, sf)) return {ENOENT, false};
        fill_usage(0, 1, now, n.st.starttime, n.st, ss.run_ns, ss.wait_ns,
                   now - fill_.start_ns(n.st.starttime), sf.vctx, sf.ictx, out);
        return {};
    }
    // Several LWPs: the run-queue, sleep and switch figures are their sums.
    if (record_status s = list_lwps(n); !s) return s;
    uint64_t run = 0, wait = 0, vctx = 0, ictx = 0;
    int64_t life = 0;
    for (lwp_files& l : n.lwps) {
        schedstat_fields ss;
        status_fields sf;
        // An LWP whose files cannot be read, as when it has just ended, is left out of the sums,
        // while pr_count still reports the thread count from stat.
        if (!lwp_counts(n, &l, ss, sf)) continue;
        run += ss.run_ns;
        wait += ss.wait_ns;
        vctx += sf.vctx;
        ictx += sf.ictx;
        // Lifetimes add up: two LWPs that have each lived 10 s give 20 s, so pr_slptime of a
        // process can exceed its elapsed pr_rtime.
        life += l.sampled_ns - fill_.start_ns(l.st.starttime);
    }
    fill_usage(0, nlwp, now, n.st.starttime, n.st, run, wait, life, vctx, ictx, out);
    return {};
}

record_status sampler::read_lusage(proc_node& n, std::vector<prusage_t>& out) {
    out.clear();
    if (n.read != n.seen) {
        psinfo_t ps;
        if (record_status s = read_psinfo(n, ps); !s) return s;
    }
    // The LWPs were listed with lpsinfo in this cycle; list them when not.
    bool listed =
        !n.lwps.empty() && std::all_of(n.lwps.begin(), n.lwps.end(),
                                       [&](const lwp_files& l) { return l.seen == n.seen; });
    if (!listed)
        if (record_status s = list_lwps(n); !s) return s;
    // Reserves the first place for the remainder, which is filled in once the LWPs' times have
    // been subtracted.
    out.emplace_back();
    // The remainder: CPU time of the LWPs that have ended.
    stat_fields rest = n.st;
    for (const lwp_files& l : n.lwps) {
        // The LWPs are read after the process, so their sum may be larger; the minimum stops the
        // unsigned value wrapping. From 100 ticks, LWPs with 60 and 45 leave 40 and then 0.
        rest.utime -= std::min(rest.utime, l.st.utime);
        rest.stime -= std::min(rest.stime, l.st.stime);
    }
    fill_usage(0, 0, n.sampled_ns, n.st.starttime, rest, 0, 0, 0, 0, 0, out.front());
    for (lwp_files& l : n.lwps) {
        schedstat_fields ss;
        status_fields sf;
        // The output can therefore hold fewer records than LWPs listed; match them by pr_lwpid,
        // not by position.
        if (!lwp_counts(n, &l, ss, sf)) continue;
        out.emplace_back();
        fill_usage(l.tid, 1, l.sampled_ns, l.st.starttime, l.st, ss.run_ns, ss.wait_ns,
                   l.sampled_ns - fill_.start_ns(l.st.starttime), sf.vctx, sf.ictx, out.back());
    }
    return {};
}

record_status sampler::read_status_flags(proc_node& n, int32_t& flags) {
    char path[FD_PATH_MAX + 1];
    char text[STATUS_SIZE];
    bool at_open = false;
    proc_path(path, n.pid, "status");
    // The text is not used: the read only shows that the process still exists. On failure flags is
    // left untouched.
    if (pread_slot(n.status, path, text, STATUS_SIZE, at_open) < 0) return failed(at_open);
    flags = 0;
    return {};
}

// The message is ignored; true means that the process's directory exists, which is also so for a
// zombie not yet reaped.
bool sampler::write_ctl(int32_t pid, const int64_t (&)[2]) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", pid);
    struct stat sb;
    return proc_fd_ && ::fstatat(proc_fd_.get(), name, &sb, 0) == 0;
}

bool sampler::write_lwpctl(int32_t pid, int32_t lwpid, const int64_t (&)[2]) {
    char name[40];
    // The path goes through the process's own task directory, so an LWP ID belonging to another
    // process is refused.
    std::snprintf(name, sizeof name, "%d/task/%d", pid, lwpid);
    struct stat sb;
    return proc_fd_ && ::fstatat(proc_fd_.get(), name, &sb, 0) == 0;
}

}  // namespace procfs
