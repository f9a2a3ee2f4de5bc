// A small reader that fills psinfo records of live processes from /proc/PID.
//
// Kept behind read_proc_psinfo so that the shared process-record source can
// take its place. Sources: stat (IDs, state, times, sizes, terminal, threads,
// flags, exit code), status (user and group IDs), cmdline (argument summary
// and count), the initial stack (argument and environment vector addresses)
// and the executable's ELF class (data model).
#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "grip_impl.h"

namespace grip_detail {

// The descriptor held so far is closed before the new one is stored, so the object owns at most
// one; a negative value means it holds none.
void unique_fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

// Reads in chunks until read returns 0, because /proc files report no useful size in advance. If
// opening fails, out keeps its old content; if a later read fails, it may hold part of the text.
bool read_file(const std::string& path, std::string& out) {
    unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// The command name may itself contain spaces and parentheses, so it runs from the first "(" to the
// last ")". For "7 (a) b) S 1" comm becomes "a) b" and fields starts with "S", "1".
bool read_proc_stat(pid_t pid, std::string& comm, std::vector<std::string>& fields) {
    std::string text;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", text)) return false;
    size_t open_paren = text.find('(');
    size_t close_paren = text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren < open_paren) {
        // read_proc_psinfo takes its error from errno, so malformed text has to set one too.
        errno = EIO;
        return false;
    }
    comm = text.substr(open_paren + 1, close_paren - open_paren - 1);
    fields.clear();
    size_t i = close_paren + 1;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\n') ++j;
        if (j > i) fields.push_back(text.substr(i, j - i));
        i = j;
    }
    return true;
}

// n is the field number counted from 1 over the whole stat line. The pid and the name are not in
// fields, so field 3, the state, is at index 0 and field 22 at index 19. A field that is absent
// reads as 0.
long long stat_field(const std::vector<std::string>& fields, int n) {
    size_t idx = static_cast<size_t>(n - 3);
    if (n < 3 || idx >= fields.size()) return 0;
    return std::strtoll(fields[idx].c_str(), nullptr, 10);
}

// Only the identification bytes at the start of the file are read. A file that can't be opened, is
// too short or lacks the ELF magic gives PR_MODEL_UNKNOWN.
char elf_file_dmodel(const std::string& path) {
    unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char ident[EI_NIDENT];
    if (!fd || pread(fd.get(), ident, sizeof ident, 0) != sizeof ident ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return procfs::PR_MODEL_UNKNOWN;
    if (ident[EI_CLASS] == ELFCLASS64) return procfs::PR_MODEL_LP64;
    if (ident[EI_CLASS] == ELFCLASS32) return procfs::PR_MODEL_ILP32;
    return procfs::PR_MODEL_UNKNOWN;
}

namespace {

// Tested against the flags word, field 9 of stat.
constexpr long long PF_KTHREAD = 0x00200000;

// With 100 ticks a second, 12345 ticks become 123 s and 45 * 10000000 = 450000000 ns.
procfs::timestruc_t ticks_to_time(long long ticks) {
    static const long hz = sysconf(_SC_CLK_TCK);
    procfs::timestruc_t t;
    t.tv_sec = ticks / hz;
    t.tv_nsec = (ticks % hz) * (1000000000LL / hz);
    return t;
}

// The time the system booted, on the real-time clock.
procfs::timestruc_t boot_time() {
    timespec now_real, now_boot;
    clock_gettime(CLOCK_REALTIME, &now_real);
    clock_gettime(CLOCK_BOOTTIME, &now_boot);
    procfs::timestruc_t t{now_real.tv_sec - now_boot.tv_sec, now_real.tv_nsec - now_boot.tv_nsec};
    // The two nanosecond parts are subtracted separately, so a second may have to be borrowed:
    // 100.2 s less 40.5 s gives 60 s and -300000000 ns, which becomes 59 s and 700000000 ns.
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        --t.tv_sec;
    }
    return t;
}

// The key starts with a newline so that it matches only at the start of a line. Both outputs stay
// as they were unless two numbers follow the key.
void status_ids(const std::string& status, const char* key, uint32_t* real, uint32_t* eff) {
    size_t at = status.find(key);
    if (at == std::string::npos) return;
    unsigned long r = 0, e = 0;
    if (std::sscanf(status.c_str() + at + std::strlen(key), "%lu %lu", &r, &e) == 2) {
        *real = static_cast<uint32_t>(r);
        *eff = static_cast<uint32_t>(e);
    }
}

}  // namespace

// Returns 0 or an errno value. Only a failure to read stat is an error, and it leaves *ps
// untouched; the other sources fill what they can over a zeroed record.
int read_proc_psinfo(pid_t pid, procfs::psinfo_t* ps) {
    std::string comm;
    std::vector<std::string> f;
    // A process can end between the open and the read, which then fails with ESRCH; callers see
    // ENOENT either way.
    if (!read_proc_stat(pid, comm, f)) return errno == ENOENT || errno == ESRCH ? ENOENT : errno;
    std::memset(ps, 0, sizeof *ps);
    std::string base = "/proc/" + std::to_string(pid);
    // read_proc_stat stores no empty strings, so a first field has a first character.
    char state = f.empty() ? '?' : f[0][0];
    long long flags = stat_field(f, 9);
    bool zombie = state == 'Z' || state == 'X';
    ps->pr_flag = (flags & PF_KTHREAD) ? procfs::SSYS : 0;
    ps->pr_nlwp = zombie ? 0 : static_cast<int32_t>(stat_field(f, 20));
    ps->pr_pid = pid;
    ps->pr_ppid = static_cast<int32_t>(stat_field(f, 4));
    ps->pr_pgid = static_cast<int32_t>(stat_field(f, 5));
    ps->pr_sid = static_cast<int32_t>(stat_field(f, 6));
    std::string status;
    if (read_file(base + "/status", status)) {
        status_ids(status, "\nUid:", &ps->pr_uid, &ps->pr_euid);
        status_ids(status, "\nGid:", &ps->pr_gid, &ps->pr_egid);
    }
    // stat gives the virtual size in bytes and the resident size in pages; both are stored in
    // kilobytes. With 4096-byte pages, 250 resident pages become 1000.
    ps->pr_size = static_cast<uint64_t>(stat_field(f, 23)) / 1024;
    ps->pr_rssize = static_cast<uint64_t>(stat_field(f, 24)) * (sysconf(_SC_PAGESIZE) / 1024);
    long long tty = stat_field(f, 7);
    ps->pr_ttydev = tty == 0 ? procfs::PRNODEV : static_cast<uint64_t>(tty);
    procfs::timestruc_t boot = boot_time(), start = ticks_to_time(stat_field(f, 22));
    ps->pr_start = {boot.tv_sec + start.tv_sec, boot.tv_nsec + start.tv_nsec};
    // Both nanosecond parts are below one second, so a single carry is enough: 0.7 s + 0.6 s
    // becomes 1 s and 300000000 ns.
    if (ps->pr_start.tv_nsec >= 1000000000) {
        ps->pr_start.tv_nsec -= 1000000000;
        ++ps->pr_start.tv_sec;
    }
    // Fields 14 and 15 are the process's own user and system time; 16 and 17 are those of the
    // children it has waited for.
    ps->pr_time = ticks_to_time(stat_field(f, 14) + stat_field(f, 15));
    ps->pr_ctime = ticks_to_time(stat_field(f, 16) + stat_field(f, 17));
    std::snprintf(ps->pr_fname, sizeof ps->pr_fname, "%s", comm.c_str());
    std::string cmdline;
    int argc = 0;
    // Kernel threads and zombies have an empty cmdline, so the command name stands in for the
    // arguments.
    if (read_file(base + "/cmdline", cmdline) && !cmdline.empty()) {
        for (char c : cmdline) argc += c == '\0';
        // A last argument without its closing NUL still counts.
        if (cmdline.back() != '\0') ++argc;
        while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
        // The NULs left are separators, and snprintf would stop at the first: "ls", NUL, "-l", NUL
        // gives argc 2 and the text "ls -l".
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        std::snprintf(ps->pr_psargs, sizeof ps->pr_psargs, "%s", cmdline.c_str());
    } else {
        std::snprintf(ps->pr_psargs, sizeof ps->pr_psargs, "%s", comm.c_str());
    }
    ps->pr_wstat = static_cast<int32_t>(stat_field(f, 52));
    // The initial stack starts with argc, then the argument and environment vectors.
    uint64_t stack = static_cast<uint64_t>(stat_field(f, 28));
    if (stack != 0 && !zombie) {
        uint64_t word = 0;
        iovec local{&word, sizeof word}, remote{reinterpret_cast<void*>(stack), sizeof word};
        // The addresses are derived only if the word at the stack start can be read and equals the
        // count from cmdline. With argc 2, argv is at stack + 8 and envp at stack + 32, past two
        // pointers and the null that ends argv.
        if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == sizeof word &&
            static_cast<int>(word) == argc) {
            ps->pr_argc = argc;
            ps->pr_argv = stack + 8;
            ps->pr_envp = stack + 8 + 8 * (static_cast<uint64_t>(argc) + 1);
        } else {
            ps->pr_argc = argc;
        }
    }
    ps->pr_dmodel = (flags & PF_KTHREAD) ? procfs::PR_MODEL_UNKNOWN : elf_file_dmodel(base + "/exe");
    ps->pr_lwp.pr_lwpid = pid;
    ps->pr_lwp.pr_sname = state;
    // Shifts the nice range -20 to 19 to 0 to 39.
    ps->pr_lwp.pr_nice = static_cast<int8_t>(20 + stat_field(f, 19));
    ps->pr_lwp.pr_start = ps->pr_start;
    ps->pr_lwp.pr_bindpro = -1;
    ps->pr_lwp.pr_bindpset = -1;
    std::snprintf(ps->pr_lwp.pr_name, sizeof ps->pr_lwp.pr_name, "%s", comm.c_str());
    return 0;
}

}  // namespace grip_detail
