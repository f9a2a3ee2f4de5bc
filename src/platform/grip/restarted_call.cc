// The system call behind the kernel's restart of an interrupted sleep.
#include <sys/syscall.h>

#include <cstring>

#include "platform/grip/grip_impl.h"

namespace grip_detail {

// A sleep that a stop interrupted (a grab, a debugger, a stop signal) goes on
// as restart_syscall once the thread runs again. The wrappers of the C
// library load the call's number just before the system-call instruction
// ("mov $nr, %eax; syscall"), so the call the thread made is read from there.
void name_restarted_call(grip_handle* h, grip_rec::lwpstatus_t* lwp) {
    // (32-bit programs number it differently and enter the kernel through the vDSO.)
    if (h->psinfo.pr_dmodel == procfs::PR_MODEL_ILP32) return;
    if (!(lwp->pr_flags & grip_rec::PR_ASLEEP) || lwp->pr_syscall != SYS_restart_syscall) return;
    uint64_t pc = lwp->pr_reg[grip_rec::R_PC];
    unsigned char code[7];
    if (pc < sizeof code || grip_read(h, code, sizeof code, pc - sizeof code) != sizeof code)
        return;
    if (code[0] != 0xb8 || code[5] != 0x0f || code[6] != 0x05) return;
    int32_t nr;
    std::memcpy(&nr, code + 1, sizeof nr);
    if (nr >= 0 && nr < 0x7fff && nr != SYS_restart_syscall)
        lwp->pr_syscall = static_cast<int16_t>(nr);
}

}  // namespace grip_detail
