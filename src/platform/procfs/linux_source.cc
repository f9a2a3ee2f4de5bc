// The live source: psinfo and lpsinfo records built from Linux /proc text files.
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/handle/unique_fd.h"
#include "platform/procfs/linux_proc_text.h"
#include "platform/procfs/linux_record_fill.h"
#include "platform/procfs/pidfd_ids.h"
#include "platform/procfs/procfs_source.h"

namespace procfs {
namespace {

constexpr size_t PATH_SIZE = 64;
constexpr size_t STAT_SIZE = 1024;
constexpr size_t STATUS_SIZE = 8192;
constexpr size_t CMDLINE_SIZE = 4096;

using handle::unique_fd;

// What one read of a small /proc file gave.
struct read_result {
    enum class outcome {
        text,         // `size` bytes were read (NUL-terminated in the buffer)
        empty,        // the file was empty: its process is going
        open_failed,  // `error` says why (ENOENT: no such process)
        read_failed,  // `error` says why
    };
    outcome what;
    size_t size = 0;
    int error = 0;

    bool has_text() const { return what == outcome::text; }
};

// "/proc/" + name + tail into buf; false when it does not fit.
bool make_path(char* buf, std::string_view name, std::string_view tail) {
    constexpr std::string_view head = "/proc/";
    if (head.size() + name.size() + tail.size() + 1 > PATH_SIZE) return false;
    char* p = buf;
    std::memcpy(p, head.data(), head.size());
    p += head.size();
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    std::memcpy(p, tail.data(), tail.size());
    p += tail.size();
    *p = '\0';
    return true;
}

// What asking a pidfd for a process's IDs gave.
enum class pidfd_answer {
    ok,
    gone,         // the process has ended
    not_here,     // no pidfd for this one (a thread ID, say): read status instead
    unsupported,  // this kernel has no such request: read status from now on
};

// The real and effective IDs of process `pid` through a pidfd.
pidfd_answer pidfd_ids(pid_t pid, status_fields& out) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return pidfd_answer::gone;
        return errno == ENOSYS ? pidfd_answer::unsupported : pidfd_answer::not_here;
    }
    int e = pidfd_read_ids(fd, out);
    ::close(fd);
    if (e == 0) return pidfd_answer::ok;
    return e == ESRCH ? pidfd_answer::gone : pidfd_answer::unsupported;
}

// A process that is gone while we read it reports ESRCH (or nothing at all).
int vanished(int err) {
    return err == ESRCH ? ENOENT : err;
}

// Opens and reads a file once into buf (NUL-terminated); the byte count or -1.
// open_failed tells where it failed.
// Paths are "/proc/..."; with dir (a descriptor of /proc) they are opened
// relative to it, which spares the kernel one lookup per file.
read_result read_once(int dir, const char* path, char* buf, size_t size) {
    unique_fd f(dir >= 0 ? ::openat(dir, path + 6, O_RDONLY | O_CLOEXEC)
                         : ::open(path, O_RDONLY | O_CLOEXEC));
    if (!f) return {read_result::outcome::open_failed, 0, errno};
    ssize_t n;
    do n = ::read(f.get(), buf, size - 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) return {read_result::outcome::read_failed, 0, vanished(errno)};
    buf[n] = '\0';
    if (n == 0) return {read_result::outcome::empty};
    return {read_result::outcome::text, static_cast<size_t>(n)};
}

bool valid_name(std::string_view name) {
    if (name == "self" || name == "thread-self") return true;
    if (name.empty() || name.size() > 10) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

class live_source final : public source {
  public:
    live_source(live_detail detail, live_ids ids, live_parts parts)
        : detail_(detail), use_pidfd_(ids == live_ids::automatic), parts_(parts) {}

    const std::string& dir() const override { return dir_; }

    bool list(entry_list& out, int& err) const override {
        DIR* d = ::opendir(dir_.c_str());
        if (!d) {
            err = errno;
            return false;
        }
        out = entry_list(d, entry_list::filter::processes);
        return true;
    }

    record_status read_psinfo(std::string_view name, psinfo_t& out) override {
        if (!valid_name(name)) return {ENOENT, true};
        char path[PATH_SIZE];
        char stat_text[STAT_SIZE];
        make_path(path, name, "/stat");
        read_result r = read_once(proc_fd_.get(), path, stat_text, sizeof stat_text);
        if (r.what == read_result::outcome::open_failed) return {r.error, true};
        if (r.what == read_result::outcome::read_failed) return {r.error, false};
        if (r.what == read_result::outcome::empty) return {ENOENT, false};
        stat_fields st;
        if (!parse_stat(std::string_view(stat_text, r.size), st)) return {EIO, false};

        status_fields sf;
        if (record_status s = read_ids(name, st.pid, sf); !s) return s;

        bool kthread = (st.flags & PF_KTHREAD) != 0;
        bool zombie = (st.state == 'Z' || st.state == 'X') && st.num_threads <= 1;
        fill_.fill_psinfo(st, sf, resident_kb(name, st, sf, kthread || zombie), fill_.now_ticks(),
                          out);

        int argc = 0;
        size_t args_len = 0;
        if (!kthread && !zombie && parts_.arguments) {
            char cmd[CMDLINE_SIZE];
            make_path(path, name, "/cmdline");
            if (read_result c = read_once(proc_fd_.get(), path, cmd, sizeof cmd); c.has_text()) {
                args_len = c.size;
                std::memset(out.pr_psargs, 0, sizeof out.pr_psargs);
                argc = fill_args(path, cmd, args_len, st, out.pr_psargs);
            }
        }
        out.pr_argc = argc;
        if (st.startstack != 0 && !zombie) {
            out.pr_dmodel = detail_ == live_detail::exact ? exe_model(name) : PR_MODEL_UNKNOWN;
            if (out.pr_dmodel == PR_MODEL_UNKNOWN)
                out.pr_dmodel =
                    st.startstack < (uint64_t{1} << 32) ? PR_MODEL_ILP32 : PR_MODEL_LP64;
            uint64_t word = out.pr_dmodel == PR_MODEL_ILP32 ? 4 : 8;
            out.pr_argv = st.startstack + word;
            out.pr_envp = out.pr_argv + (static_cast<uint64_t>(argc) + 1) * word;
        } else {
            out.pr_dmodel = PR_MODEL_LP64;
        }
        return {};
    }

    record_status read_lpsinfo(std::string_view name, void* buf, size_t size,
                               size_t& got) override {
        got = 0;
        if (!valid_name(name)) return {ENOENT, true};
        char path[PATH_SIZE];
        make_path(path, name, "/task");
        DIR* d = ::opendir(path);
        if (!d) return {errno, true};
        entry_list tasks(d);

        // A zombie has no LWPs left to list.
        char stat_text[STAT_SIZE];
        make_path(path, name, "/stat");
        read_result r = read_once(proc_fd_.get(), path, stat_text, sizeof stat_text);
        if (!r.has_text()) return {r.what == read_result::outcome::empty ? ENOENT : r.error, false};
        stat_fields st;
        if (!parse_stat(std::string_view(stat_text, r.size), st)) return {EIO, false};
        bool kthread = (st.flags & PF_KTHREAD) != 0;
        bool zombie = (st.state == 'Z' || st.state == 'X') && st.num_threads <= 1;

        char* out = static_cast<char*>(buf);
        prheader_t head{0, static_cast<int64_t>(sizeof(lwpsinfo_t))};
        size_t at = sizeof head;
        bool full = size < sizeof head;
        uint64_t now = fill_.now_ticks();
        const char* tid;
        while (!zombie && (tid = tasks.next()) != nullptr) {
            if (tid[0] < '0' || tid[0] > '9') continue;
            char tpath[PATH_SIZE + 24];
            std::string_view tname(tid);
            if (tname.size() > 10) continue;
            // "/proc/<pid>/task/<tid>/stat"
            make_path(tpath, name, "/task/");
            size_t len = std::strlen(tpath);
            std::memcpy(tpath + len, tid, tname.size());
            std::memcpy(tpath + len + tname.size(), "/stat", 6);
            r = read_once(proc_fd_.get(), tpath, stat_text, sizeof stat_text);
            if (!r.has_text()) continue;  // the LWP has just ended
            stat_fields ts;
            if (!parse_stat(std::string_view(stat_text, r.size), ts)) continue;
            lwpsinfo_t lwp;
            fill_.fill_lwp(ts, parts_.binding ? bound_cpu(ts.pid) : -1, kthread, now, lwp);
            ++head.pr_nent;
            if (at + sizeof lwp <= size) {
                std::memcpy(out + at, &lwp, sizeof lwp);
                at += sizeof lwp;
            } else {
                full = true;
            }
        }
        if (size >= sizeof head) std::memcpy(out, &head, sizeof head);
        got = full ? size : at;
        return {};
    }

  private:
    // The user and group IDs and the processor binding, as far as they are
    // asked for. The real IDs come from a pidfd where the kernel offers that,
    // else from /proc/PID/status (which brings the rest along); the effective
    // IDs alone from the owner of the process's directory, which the kernel
    // reports as the effective IDs whatever the process's dumpable state.
    record_status read_ids(std::string_view name, pid_t pid, status_fields& sf) {
        if (parts_.real_ids) {
            record_status s = read_all_ids(name, pid, sf);
            if (s) sf.have_real_ids = true;
            if (!parts_.binding) sf.bound_cpu = -1;
            return s;
        }
        if (parts_.effective_ids) {
            struct stat sb;
            char path[PATH_SIZE];
            make_path(path, name, "");
            int rc = proc_fd_ ? ::fstatat(proc_fd_.get(), path + 6, &sb, 0) : ::stat(path, &sb);
            if (rc != 0) return {ENOENT, false};
            sf.euid = sb.st_uid;
            sf.egid = sb.st_gid;
            sf.have_ids = true;
        }
        if (parts_.binding) sf.bound_cpu = bound_cpu(pid);
        return {};
    }

    record_status read_all_ids(std::string_view name, pid_t pid, status_fields& sf) {
        if (use_pidfd_) {
            switch (pidfd_ids(pid, sf)) {
                case pidfd_answer::ok:
                    if (parts_.binding) sf.bound_cpu = bound_cpu(pid);
                    return {};
                case pidfd_answer::gone:
                    return {ENOENT, false};
                case pidfd_answer::unsupported:
                    use_pidfd_ = false;
                    break;
                case pidfd_answer::not_here:
                    break;
            }
        }
        char status_text[STATUS_SIZE];
        char path[PATH_SIZE];
        make_path(path, name, "/status");
        read_result r = read_once(proc_fd_.get(), path, status_text, sizeof status_text);
        if (!r.has_text())
            return {r.what == read_result::outcome::read_failed ? r.error : ENOENT, false};
        if (!parse_status(std::string_view(status_text, r.size), sf)) return {ENOENT, false};
        return {};
    }

    // The resident size in kilobytes. stat's rss is the kernel's quick sum of
    // its per-processor counters and falls short by what they have not yet
    // handed on; status (VmRSS) and statm give the exact count.
    uint64_t resident_kb(std::string_view name, const stat_fields& st, const status_fields& sf,
                         bool no_memory) const {
        uint64_t quick = st.rss > 0 ? static_cast<uint64_t>(st.rss) * fill_.page_kb() : 0;
        if (sf.rss_kb >= 0) return static_cast<uint64_t>(sf.rss_kb);
        if (no_memory || !parts_.resident) return quick;
        char path[PATH_SIZE];
        char text[256];
        make_path(path, name, "/statm");
        uint64_t pages = 0;
        if (!read_once(proc_fd_.get(), path, text, sizeof text).has_text() ||
            !parse_statm_resident(text, pages))
            return quick;
        return pages * fill_.page_kb();
    }

    static int32_t bound_cpu(pid_t tid) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(tid, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1) return -1;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set)) return i;
        return -1;
    }

    // Joins the arguments of cmdline into psargs; returns the argument count.
    // Only the argument area (arg_start .. arg_end) counts: a process that
    // rewrote its title may show more.
    static int fill_args(const char* path, const char* cmd, size_t n, const stat_fields& st,
                         char* psargs) {
        size_t keep = n;
        while (keep > 0 && cmd[keep - 1] == '\0') --keep;
        size_t m = keep < 79 ? keep : 79;
        for (size_t i = 0; i < m; ++i) psargs[i] = cmd[i] == '\0' ? ' ' : cmd[i];
        psargs[m] = '\0';

        uint64_t area = st.arg_end > st.arg_start ? st.arg_end - st.arg_start : n;
        int argc = 0;
        size_t limit = area < n ? area : n;
        for (size_t i = 0; i < limit; ++i) argc += cmd[i] == '\0';
        if (area > n && n == CMDLINE_SIZE - 1) argc += count_more(path, n, area);
        if (argc == 0 && keep > 0) argc = 1;
        return argc;
    }

    // NULs of cmdline from byte `from` to `area`, for long argument lists.
    static int count_more(const char* path, size_t from, uint64_t area) {
        unique_fd f(::open(path, O_RDONLY | O_CLOEXEC));
        if (!f) return 0;
        char buf[CMDLINE_SIZE];
        int argc = 0;
        uint64_t at = 0;
        for (;;) {
            ssize_t r = ::read(f.get(), buf, sizeof buf);
            if (r <= 0) break;
            for (ssize_t i = 0; i < r; ++i, ++at)
                if (at >= from && at < area && buf[i] == '\0') ++argc;
            if (at >= area) break;
        }
        return argc;
    }

    static char exe_model(std::string_view name) {
        char path[PATH_SIZE];
        make_path(path, name, "/exe");
        unique_fd f(::open(path, O_RDONLY | O_CLOEXEC));
        if (!f) return PR_MODEL_UNKNOWN;
        unsigned char h[5];
        if (::pread(f.get(), h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
            return PR_MODEL_UNKNOWN;
        if (std::memcmp(h, "\177ELF", 4) != 0) return PR_MODEL_UNKNOWN;
        return h[4] == 1 ? PR_MODEL_ILP32 : h[4] == 2 ? PR_MODEL_LP64 : PR_MODEL_UNKNOWN;
    }

    std::string dir_ = PROC_DIR;
    live_detail detail_;
    bool use_pidfd_;
    live_parts parts_;
    unique_fd proc_fd_{::open(PROC_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    record_fill fill_;
};

}  // namespace

std::unique_ptr<source> open_live_source(live_detail detail, live_ids ids, live_parts parts) {
    return std::make_unique<live_source>(detail, ids, parts);
}

}  // namespace procfs
