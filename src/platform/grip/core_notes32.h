// The notes of a 32-bit (i386) program's core file, in their own layout, and
// their translation into the 64-bit records the core reader takes.
#pragma once

#include <sys/procfs.h>
#include <sys/user.h>

#include <cstdint>
#include <cstring>

namespace grip_detail {

// NT_PRSTATUS of an i386 core (144 bytes).
struct prstatus32 {
    int32_t si_signo, si_code, si_errno;
    int16_t pr_cursig;
    uint16_t pad;
    uint32_t pr_sigpend, pr_sighold;
    int32_t pr_pid, pr_ppid, pr_pgrp, pr_sid;
    int32_t pr_times[8];  // user, system, children's user and system: {seconds, microseconds}
    // ebx ecx edx esi edi ebp eax ds es fs gs orig_eax eip cs eflags esp ss
    uint32_t pr_reg[17];
    int32_t pr_fpvalid;
};
static_assert(sizeof(prstatus32) == 144);

// NT_PRPSINFO of an i386 core (124 bytes): 16-bit user and group IDs.
struct prpsinfo32 {
    char pr_state, pr_sname, pr_zomb, pr_nice;
    uint32_t pr_flag;
    uint16_t pr_uid, pr_gid;
    int32_t pr_pid, pr_ppid, pr_pgrp, pr_sid;
    char pr_fname[16];
    char pr_psargs[80];
};
static_assert(sizeof(prpsinfo32) == 124);

// The registers widened into the x86-64 set: the system call number and the
// result sign-extended (-1 outside a call, -EINTR), the others zero-extended.
inline user_regs_struct widen_regs(const uint32_t r[17]) {
    auto sign = [](uint32_t v) { return static_cast<unsigned long long>(static_cast<int32_t>(v)); };
    user_regs_struct w{};
    w.rbx = r[0];
    w.rcx = r[1];
    w.rdx = r[2];
    w.rsi = r[3];
    w.rdi = r[4];
    w.rbp = r[5];
    w.rax = sign(r[6]);
    w.ds = r[7];
    w.es = r[8];
    w.fs = r[9];
    w.gs = r[10];
    w.orig_rax = sign(r[11]);
    w.rip = r[12];
    w.cs = r[13];
    w.eflags = r[14];
    w.rsp = r[15];
    w.ss = r[16];
    return w;
}

inline elf_prstatus widen_prstatus(const prstatus32& n) {
    elf_prstatus st;
    std::memset(&st, 0, sizeof st);
    st.pr_info.si_signo = n.si_signo;
    st.pr_info.si_code = n.si_code;
    st.pr_info.si_errno = n.si_errno;
    st.pr_cursig = n.pr_cursig;
    st.pr_sigpend = n.pr_sigpend;
    st.pr_sighold = n.pr_sighold;
    st.pr_pid = n.pr_pid;
    st.pr_ppid = n.pr_ppid;
    st.pr_pgrp = n.pr_pgrp;
    st.pr_sid = n.pr_sid;
    timeval* times[4] = {&st.pr_utime, &st.pr_stime, &st.pr_cutime, &st.pr_cstime};
    for (int i = 0; i < 4; ++i) *times[i] = {n.pr_times[2 * i], n.pr_times[2 * i + 1]};
    user_regs_struct regs = widen_regs(n.pr_reg);
    static_assert(sizeof regs == sizeof st.pr_reg);
    std::memcpy(&st.pr_reg, &regs, sizeof regs);
    st.pr_fpvalid = n.pr_fpvalid;
    return st;
}

inline elf_prpsinfo widen_prpsinfo(const prpsinfo32& n) {
    elf_prpsinfo ps;
    std::memset(&ps, 0, sizeof ps);
    ps.pr_state = n.pr_state;
    ps.pr_sname = n.pr_sname;
    ps.pr_zomb = n.pr_zomb;
    ps.pr_nice = n.pr_nice;
    ps.pr_flag = n.pr_flag;
    ps.pr_uid = n.pr_uid;
    ps.pr_gid = n.pr_gid;
    ps.pr_pid = n.pr_pid;
    ps.pr_ppid = n.pr_ppid;
    ps.pr_pgrp = n.pr_pgrp;
    ps.pr_sid = n.pr_sid;
    static_assert(sizeof ps.pr_fname == sizeof n.pr_fname);
    static_assert(sizeof ps.pr_psargs == sizeof n.pr_psargs);
    std::memcpy(ps.pr_fname, n.pr_fname, sizeof ps.pr_fname);
    std::memcpy(ps.pr_psargs, n.pr_psargs, sizeof ps.pr_psargs);
    return ps;
}

}  // namespace grip_detail
