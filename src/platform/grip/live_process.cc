// Live processes: holding every thread with ptrace, reading memory, LWP records.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/grip/grip_impl.h"

namespace grip_detail {
namespace {

// Registers of an LWP that is not held, from what /proc shows of a blocked thread.
void unheld_lwp(pid_t pid, pid_t tid, char dmodel, grip_rec::lwpstatus_t* lwp) {
    std::memset(lwp, 0, sizeof *lwp);
    lwp->pr_lwpid = tid;
    std::string text;
    std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall";
    if (!read_file(path, text)) return;
    long long nr = 0;
    unsigned long long a[6] = {}, sp = 0, pc = 0;
    if (std::sscanf(text.c_str(), "%lld %llx %llx %llx %llx %llx %llx %llx %llx", &nr, &a[0], &a[1],
                    &a[2], &a[3], &a[4], &a[5], &sp, &pc) == 9) {
        lwp->pr_flags = grip_rec::PR_ASLEEP;
        lwp->pr_syscall = static_cast<int16_t>(nr);
        lwp->pr_nsysarg = 6;
        for (int i = 0; i < 6; ++i) lwp->pr_sysarg[i] = a[i];
    } else if (std::sscanf(text.c_str(), "%lld %llx %llx", &nr, &sp, &pc) != 3) {
        return;
    }
    lwp->pr_reg[grip_rec::R_SP] = sp;
    lwp->pr_reg[grip_rec::R_PC] = pc;
    lwp->pr_reg[grip_rec::R_RA] = pc;
    lwp->pr_reg[grip_rec::R_NPC] = pc + 4;
    if (in_vfork(pid, tid, dmodel)) lwp->pr_flags |= grip_rec::PR_VFORKP;
}

// The LWP's pending and blocked signals, from its status file.
void lwp_masks(pid_t pid, pid_t tid, grip_rec::lwpstatus_t* lwp) {
    std::string text;
    std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status";
    if (!read_file(path, text)) return;
    auto mask = [&](const char* field, grip_rec::grip_set_t& set) {
        size_t at = text.find(field);
        if (at != std::string::npos)
            set.word[0] = std::strtoull(text.c_str() + at + std::strlen(field), nullptr, 16);
    };
    mask("\nSigPnd:", lwp->pr_lwppend);
    mask("\nSigBlk:", lwp->pr_lwphold);
}

void lwp_times(pid_t pid, pid_t tid, grip_rec::lwpstatus_t* lwp) {
    procfs::stat_fields st;
    if (procfs::read_stat(pid, tid, st) != 0) return;
    lwp->pr_utime = ticks_to_time(st.utime);
    lwp->pr_stime = ticks_to_time(st.stime);
    std::snprintf(lwp->pr_clname, sizeof lwp->pr_clname, "TS");
}

// The argument count and the environment's address as the initial stack holds
// them. /proc counts the arguments by the NULs of the argument area, which a
// process that writes a title over its arguments changes.
void stack_vectors(grip_handle* h) {
    // The kernel puts argc one word below argv[0], and the environment vector right after argv's
    // null. With 8-byte words, argv at 0x1008 and argc 2, the count is at 0x1000, the null at
    // 0x1018 and the environment at 0x1020. If any check fails, the values from /proc stay.
    procfs::psinfo_t& p = h->psinfo;
    if (p.pr_argv == 0) return;
    uint64_t word = p.pr_dmodel == procfs::PR_MODEL_ILP32 ? 4 : 8;
    // argc starts at 0 because a 32-bit target fills just its low four bytes; the upper half must
    // already be zero.
    uint64_t argc = 0, end = 1;
    if (live_read(h, &argc, word, p.pr_argv - word) != static_cast<ssize_t>(word) ||
        argc > 0x7fffffff)
        return;
    // argv[argc] is the null that ends the vector.
    if (live_read(h, &end, word, p.pr_argv + argc * word) != static_cast<ssize_t>(word) || end != 0)
        return;
    p.pr_argc = static_cast<int32_t>(argc);
    p.pr_envp = p.pr_argv + (argc + 1) * word;
}

// One LWP as the handle sees it: `held` stopped by the grab, else running on.
bool fill_lwp(grip_handle* h, pid_t tid, int pending, bool held, grip_rec::lwpstatus_t* lwp) {
    if (!held) {
        unheld_lwp(h->pid, tid, h->psinfo.pr_dmodel, lwp);
    } else {
        user_regs_struct regs{};
        if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return false;
        std::memset(lwp, 0, sizeof *lwp);
        lwp_from_regs(regs, lwp);
        lwp->pr_lwpid = tid;
        lwp->pr_flags |= grip_rec::PR_STOPPED | grip_rec::PR_ISTOP;
        lwp->pr_why = pending ? grip_rec::PR_SIGNALLED : grip_rec::PR_REQUESTED;
        lwp->pr_what = static_cast<int16_t>(pending);
        lwp->pr_cursig = static_cast<int16_t>(pending);
        if (h->psinfo.pr_dmodel == procfs::PR_MODEL_ILP32 &&
            (lwp->pr_flags & grip_rec::PR_ASLEEP)) {
            // A 32-bit program passes system-call arguments in ebx, ecx, edx,
            // esi, edi and ebp.
            const uint64_t args[6] = {regs.rbx, regs.rcx, regs.rdx, regs.rsi, regs.rdi, regs.rbp};
            for (int i = 0; i < 6; ++i) lwp->pr_sysarg[i] = args[i] & 0xffffffffu;
        }
    }
    lwp_times(h->pid, tid, lwp);
    lwp_masks(h->pid, tid, lwp);
    name_restarted_call(h, lwp);
    return true;
}

// An LWP of the handle.
struct lwp_ref {
    pid_t tid;
    int pending_signal;
    bool held;
};

// The handle's LWPs in ID order: held and unheld ones of a grab, or every
// thread of a process examined without being held.
std::vector<lwp_ref> lwp_list(const grip_handle* h) {
    std::vector<lwp_ref> list;
    if (h->state == GRIP_RUN && h->tracees.empty() && h->unheld.empty()) {
        for (pid_t tid : list_threads(h->pid)) list.push_back({tid, 0, false});
        return list;
    }
    for (const tracee& t : h->tracees) list.push_back({t.tid, t.pending_signal, true});
    for (const unheld_thread& u : h->unheld) list.push_back({u.tid, 0, false});
    std::sort(list.begin(), list.end(),
              [](const lwp_ref& a, const lwp_ref& b) { return a.tid < b.tid; });
    return list;
}

}  // namespace

// The record must come in cleared: pr_flags is or-ed into, and the system-call fields are written
// just for a sleeping thread.
void lwp_from_regs(const user_regs_struct& r, grip_rec::lwpstatus_t* lwp) {
    using namespace grip_rec;
    uint64_t* g = lwp->pr_reg;
    g[R_RAX] = r.rax;
    g[R_RBX] = r.rbx;
    g[R_RCX] = r.rcx;
    g[R_RDX] = r.rdx;
    g[R_RSI] = r.rsi;
    g[R_RDI] = r.rdi;
    g[R_R8] = r.r8;
    g[R_R9] = r.r9;
    g[R_R10] = r.r10;
    g[R_R11] = r.r11;
    g[R_R12] = r.r12;
    g[R_R13] = r.r13;
    g[R_R14] = r.r14;
    g[R_R15] = r.r15;
    g[R_SP] = r.rsp;
    g[R_FP] = r.rbp;
    g[R_PC] = r.rip;
    g[R_RA] = r.rip;
    g[R_NPC] = r.rip + 4;
    g[R_ORIG_RAX] = r.orig_rax;
    g[R_EFLAGS] = r.eflags;
    g[R_CS] = r.cs;
    g[R_SS] = r.ss;
    g[R_DS] = r.ds;
    g[R_ES] = r.es;
    g[R_FS] = r.fs;
    g[R_GS] = r.gs;
    g[R_FS_BASE] = r.fs_base;
    g[R_GS_BASE] = r.gs_base;
    // A thread stopped inside a blocking system call shows the call number in
    // orig_rax and a restart code (or EINTR) as its result.
    long long nr = static_cast<long long>(r.orig_rax);
    // Signed, so that error results compare as small negatives: rax 0xfffffffffffffe00 is -512, a
    // restart code, and with orig_rax 0 the thread counts as asleep in call 0. A negative orig_rax
    // means that the thread did not stop in a system call.
    long long rv = static_cast<long long>(r.rax);
    if (nr >= 0 && (rv == -4 || (rv <= -512 && rv >= -516))) {
        lwp->pr_flags |= PR_ASLEEP;
        lwp->pr_syscall = static_cast<int16_t>(nr);
        lwp->pr_nsysarg = 6;
        lwp->pr_sysarg[0] = r.rdi;
        lwp->pr_sysarg[1] = r.rsi;
        lwp->pr_sysarg[2] = r.rdx;
        // The fourth argument is in r10, not rcx, because the syscall instruction overwrites rcx
        // with the return address.
        lwp->pr_sysarg[3] = r.r10;
        lwp->pr_sysarg[4] = r.r8;
        lwp->pr_sysarg[5] = r.r9;
    }
}

int live_grab(grip_handle* h, pid_t pid, int gflag) {
    h->pid = pid;
    if (pid == getpid()) return G_SELF;
    int err = read_proc_psinfo(pid, &h->psinfo);
    if (err == ENOENT) return G_NOPROC;
    if (err == EACCES || err == EPERM) return G_PERM;
    if (err != 0) return G_STRANGE;
    if (h->psinfo.pr_flag & procfs::SSYS) return G_SYS;
    if (h->psinfo.pr_nlwp == 0) return G_ZOMB;
    pid_t tracer = tracer_of(pid);
    if (tracer != 0 && tracer != getpid()) {
        if (!(gflag & GRIP_FORCE)) return G_BUSY;
        h->state = GRIP_RUN;
        h->mem_pid = pid;
        for (pid_t tid : list_threads(pid))
            if (!thread_ended(pid, tid)) {
                h->mem_pid = tid;
                break;
            }
        stack_vectors(h);
        live_fill_status(h);
        return 0;
    }
    if (int err = seize_process(h, pid)) return err;
    std::sort(h->tracees.begin(), h->tracees.end(),
              [](const tracee& a, const tracee& b) { return a.tid < b.tid; });
    std::sort(h->unheld.begin(), h->unheld.end(),
              [](const unheld_thread& a, const unheld_thread& b) { return a.tid < b.tid; });
    // Held when a thread is; a process whose every thread waits in vfork is
    // looked at running.
    h->state = h->tracees.empty() ? GRIP_RUN : GRIP_STOP;
    h->mem_pid = h->tracees.empty() ? h->unheld.front().tid : h->tracees.front().tid;
    for (const tracee& t : h->tracees)
        if (t.tid == pid) h->mem_pid = pid;
    // Read the records again now that the process holds still.
    if (read_proc_psinfo(pid, &h->psinfo) != 0) {
        live_release(h);
        return G_NOPROC;
    }
    if (h->psinfo.pr_nlwp == 0) {
        live_release(h);
        return G_ZOMB;
    }
    stack_vectors(h);
    live_fill_status(h);
    return 0;
}

void live_fill_status(grip_handle* h) {
    grip_rec::pstatus_t& s = h->status;
    std::memset(&s, 0, sizeof s);
    procfs::stat_fields st;
    if (procfs::read_stat(h->pid, 0, st) == 0) {
        s.pr_ppid = st.ppid;
        s.pr_pgid = st.pgrp;
        s.pr_sid = st.session;
        s.pr_brkbase = st.start_brk;
        s.pr_stkbase = st.startstack;
        s.pr_utime = ticks_to_time(st.utime);
        s.pr_stime = ticks_to_time(st.stime);
        s.pr_cutime = ticks_to_time(st.cutime);
        s.pr_cstime = ticks_to_time(st.cstime);
    }
    s.pr_flags = grip_rec::PR_MSACCT;
    if (h->state == GRIP_STOP) s.pr_flags |= grip_rec::PR_STOPPED | grip_rec::PR_ISTOP;
    s.pr_pid = h->pid;
    s.pr_dmodel = h->psinfo.pr_dmodel;
    std::vector<lwp_ref> list = lwp_list(h);
    s.pr_nlwp = static_cast<int32_t>(list.size());
    // The leader when it lives, else the smallest ID.
    lwp_ref rep = list.empty() ? lwp_ref{h->pid, 0, false} : list.front();
    for (const lwp_ref& t : list)
        if (t.tid == h->pid) rep = t;
    fill_lwp(h, rep.tid, rep.pending_signal, rep.held, &s.pr_lwp);
}

int live_lwp_iter(grip_handle* h, grip_lwp_fn* fn, void* datum) {
    for (const lwp_ref& t : lwp_list(h)) {
        grip_rec::lwpstatus_t lwp;
        if (!fill_lwp(h, t.tid, t.pending_signal, t.held, &lwp)) continue;
        if (int r = fn(datum, &lwp)) return r;
    }
    return 0;
}

// May return fewer than n bytes when the range runs into unreadable memory, so callers compare the
// result with the size they asked for. When nothing could be read it returns -1 with errno EFAULT.
ssize_t live_read(grip_handle* h, void* buf, size_t n, uint64_t addr) {
    if (n == 0) return 0;
    iovec local{buf, n}, remote{reinterpret_cast<void*>(addr), n};
    ssize_t got = process_vm_readv(h->mem_pid, &local, 1, &remote, 1, 0);
    if (got == static_cast<ssize_t>(n)) return got;
    if (got < 0) got = 0;
    // Pages process_vm_readv cannot reach (unreadable mappings) or a partial
    // read: try the memory file for the rest.
    if (!h->memfd) {
        std::string path = "/proc/" + std::to_string(h->mem_pid) + "/mem";
        h->memfd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (h->memfd) {
        char* p = static_cast<char*>(buf);
        while (static_cast<size_t>(got) < n) {
            // Continues where the first call ended: with 4096 of 5000 bytes read, it asks for 904
            // bytes at addr + 4096.
            ssize_t r = pread(h->memfd.get(), p + got, n - static_cast<size_t>(got),
                              static_cast<off_t>(addr + static_cast<uint64_t>(got)));
            if (r <= 0) break;
            got += r;
        }
    }
    if (got == 0) {
        errno = EFAULT;
        return -1;
    }
    return got;
}

std::vector<file_mapping> live_file_mappings(pid_t pid) {
    std::vector<file_mapping> maps;
    std::string text;
    if (!read_file("/proc/" + std::to_string(pid) + "/maps", text)) return maps;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        unsigned long long start, end, off;
        int name_at = -1;
        // Three conversions count (start, end, offset); the starred fields and %n do not, so
        // name_at is checked separately. The rest of the line from name_at is the path, which
        // keeps any spaces in it. Anonymous mappings and names like "[heap]" fail the test for a
        // leading slash.
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx %*s %*s %n", &start, &end, &off,
                        &name_at) < 3 ||
            name_at < 0)
            continue;
        std::string name = line.substr(static_cast<size_t>(name_at));
        if (name.empty() || name[0] != '/') continue;
        maps.push_back({start, end, off, name});
    }
    return maps;
}

}  // namespace grip_detail
