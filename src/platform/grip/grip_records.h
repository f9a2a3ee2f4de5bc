// The process status, LWP status and usage records, their register set and flags.
//
// 64-bit layouts in native byte order. On Linux these records are built by
// the process-control layer from ptrace, /proc and core-file notes; fields
// Linux has no source for stay 0 (see each field).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/procfs/procfs_records.h"
#include "platform/procfs/procfs_usage.h"

namespace grip_rec {

using procfs::timestruc_t;

// A signal, fault or system-call set: 128 bits.
struct grip_set_t {
    uint64_t word[2];
};
static_assert(sizeof(grip_set_t) == 16);

// General register set: 38 64-bit words. Linux x86-64 registers are kept in
// these slots; the named slots are the ones portable callers use.
inline constexpr int GRIP_NGREG = 38;
using prgregset_t = uint64_t[GRIP_NGREG];

enum grip_reg : int {
    R_RAX = 0,
    R_RBX = 1,
    R_RCX = 2,
    R_RDX = 3,
    R_RSI = 4,
    R_RDI = 5,
    R_R8 = 6,
    R_R9 = 7,
    R_R10 = 8,
    R_R11 = 9,
    R_R12 = 10,
    R_R13 = 11,
    R_R14 = 12,
    R_R15 = 13,
    R_SP = 14,  // stack pointer (rsp)
    // Return address of the frame. x86-64 has no return-address register:
    // this slot holds the program counter, which for an LWP asleep in a
    // system call is the address it resumes at, just after the system-call
    // instruction in the calling function.
    R_RA = 15,
    R_ORIG_RAX = 16,  // system call number at entry, -1 outside one
    R_EFLAGS = 17,
    R_CS = 18,
    R_SS = 19,
    R_DS = 20,
    R_ES = 21,
    R_FS = 22,
    R_GS = 23,
    R_FS_BASE = 24,
    R_GS_BASE = 25,
    R_FP = 30,   // frame pointer (rbp)
    R_PC = 33,   // program counter (rip)
    R_NPC = 34,  // next program counter: x86-64 has none; program counter + 4
    // The address a frame of grip_stack_iter is named by: the program counter
    // of the innermost frame and of a frame a signal interrupted; for a caller
    // the program counter - 1, the last byte of its call (a call that ends its
    // function, to one that never returns, returns past the function's end).
    R_NAME_PC = 35,
};

// LWP status flags (pr_flags of lwpstatus_t).
inline constexpr int32_t PR_STOPPED = 0x0001;  // stopped (held by the layer)
inline constexpr int32_t PR_ISTOP = 0x0002;    // stopped on an event of interest
inline constexpr int32_t PR_DSTOP = 0x0004;    // a stop directive is pending
inline constexpr int32_t PR_ASLEEP = 0x0010;   // asleep in an interruptible system call
inline constexpr int32_t PR_VFORKP = 0x2000;   // waiting in vfork for its child

// Stop reasons (pr_why).
inline constexpr int16_t PR_REQUESTED = 1;
inline constexpr int16_t PR_SIGNALLED = 2;
inline constexpr int16_t PR_SYSENTRY = 3;
inline constexpr int16_t PR_SYSEXIT = 4;

// LWP status record (1392 bytes).
struct lwpstatus_t {
    int32_t pr_flags;         //    0 PR_* flags
    int32_t pr_lwpid;         //    4 LWP (thread) ID
    int16_t pr_why;           //    8 stop reason
    int16_t pr_what;          //   10 stop detail (the signal for PR_SIGNALLED)
    int16_t pr_cursig;        //   12 current signal (from a core's thread note)
    int16_t pr_pad1;          //   14
    uint8_t pr_info[128];     //   16 siginfo of the current signal (a core's note)
    grip_set_t pr_lwppend;    //  144 pending signals
    grip_set_t pr_lwphold;    //  160 blocked signals
    uint8_t pr_action[32];    //  176 not supplied on Linux (0)
    uint8_t pr_altstack[24];  //  208 not supplied on Linux (0)
    uint64_t pr_oldcontext;   //  232 not supplied on Linux (0)
    uint64_t pr_ustack;       //  240 not supplied on Linux (0)
    uint64_t pr_instr;        //  248 not supplied on Linux (0)
    char pr_clname[8];        //  256 scheduling class name
    timestruc_t pr_tstamp;    //  264 not supplied on Linux (0)
    timestruc_t pr_utime;     //  280 user CPU time of the LWP
    timestruc_t pr_stime;     //  296 system CPU time of the LWP
    uint8_t pr_filler1[56];   //  312
    int16_t pr_syscall;       //  368 system call number when asleep in one, else 0
    int16_t pr_nsysarg;       //  370 number of system call arguments (6 on Linux)
    int32_t pr_errno;         //  372 not supplied on Linux (0)
    uint64_t pr_sysarg[8];    //  376 system call arguments
    uint64_t pr_rval1;        //  440 not supplied on Linux (0)
    uint64_t pr_rval2;        //  448 not supplied on Linux (0)
    uint8_t pr_filler2[88];   //  456
    prgregset_t pr_reg;       //  544 general registers
    uint8_t pr_fpreg[544];    //  848 not supplied on Linux (0)
};
static_assert(sizeof(lwpstatus_t) == 1392);
static_assert(offsetof(lwpstatus_t, pr_lwpid) == 4);
static_assert(offsetof(lwpstatus_t, pr_why) == 8);
static_assert(offsetof(lwpstatus_t, pr_syscall) == 368);
static_assert(offsetof(lwpstatus_t, pr_nsysarg) == 370);
static_assert(offsetof(lwpstatus_t, pr_sysarg) == 376);
static_assert(offsetof(lwpstatus_t, pr_reg) == 544);

// Process status record (1776 bytes).
struct pstatus_t {
    int32_t pr_flags;         //    0 process flags; bit 0x1000000: microstate accounting
    int32_t pr_nlwp;          //    4 number of LWPs
    int32_t pr_pid;           //    8
    int32_t pr_ppid;          //   12
    int32_t pr_pgid;          //   16
    int32_t pr_sid;           //   20
    int32_t pr_aslwpid;       //   24 not supplied on Linux (0)
    int32_t pr_agentid;       //   28 not supplied on Linux (0)
    grip_set_t pr_sigpend;    //   32 process-wide pending signals
    uint64_t pr_brkbase;      //   48 heap start
    uint64_t pr_brksize;      //   56 heap size
    uint64_t pr_stkbase;      //   64 stack start
    uint64_t pr_stksize;      //   72 not supplied on Linux (0)
    timestruc_t pr_utime;     //   80 user CPU time
    timestruc_t pr_stime;     //   96 system CPU time
    timestruc_t pr_cutime;    //  112 user CPU time of reaped children
    timestruc_t pr_cstime;    //  128 system CPU time of reaped children
    grip_set_t pr_sigtrace;   //  144 not supplied on Linux (0)
    grip_set_t pr_flttrace;   //  160 not supplied on Linux (0)
    uint8_t pr_sysentry[64];  //  176 not supplied on Linux (0)
    uint8_t pr_sysexit[64];   //  240 not supplied on Linux (0)
    char pr_dmodel;           //  304 data model: PR_MODEL_ILP32 or PR_MODEL_LP64
    char pr_pad[3];           //  305
    int32_t pr_taskid;        //  308 not supplied on Linux (0)
    int32_t pr_projid;        //  312 not supplied on Linux (0)
    int32_t pr_nzomb;         //  316 not supplied on Linux (0)
    int32_t pr_zoneid;        //  320 not supplied on Linux (0)
    int32_t pr_filler[15];    //  324
    lwpstatus_t pr_lwp;       //  384 the representative LWP (the thread-group leader)
};
static_assert(sizeof(pstatus_t) == 1776);
static_assert(offsetof(pstatus_t, pr_nlwp) == 4);
static_assert(offsetof(pstatus_t, pr_dmodel) == 304);
static_assert(offsetof(pstatus_t, pr_lwp) == 384);

// Process flag of pr_flags: microstate accounting is on (always, on Linux).
using procfs::PR_MSACCT;

// The usage record is the process-record layer's (procfs_usage.h).  What grip_get_usage
// fills on Linux: pr_count (threads), pr_tstamp, pr_create, pr_term and pr_rtime on the
// monotonic clock (pr_term the moment an ended process's record is read), pr_utime and
// pr_stime (system calls and traps together; pr_ttime 0), pr_minf, pr_majf, pr_inblk and
// pr_oublk (for an ended child, the kernel's figures at reaping), pr_vctx and pr_ictx.
// The sleep and wait microstates, pr_nswap, pr_msnd, pr_mrcv, pr_sigs, pr_sysc and
// pr_ioch are not supplied (0).
using prusage_t = procfs::prusage_t;

}  // namespace grip_rec
