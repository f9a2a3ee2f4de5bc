// The process file system's usage records: usage (one process) and lusage (its LWPs).
//
// 64-bit layout in native byte order. lusage is a prheader_t followed by
// pr_nent records of pr_entsize bytes; its first record is the process-wide
// remainder (LWPs that have ended), the others one per LWP.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/procfs/procfs_records.h"

namespace procfs {

// Usage record (504 bytes). Times are cumulative since the process (or LWP)
// was created.
struct prusage_t {
    int32_t pr_lwpid;         //   0 LWP ID, 0 for a process
    int32_t pr_count;         //   4 number of contributing LWPs
    timestruc_t pr_tstamp;    //   8 time of the sample
    timestruc_t pr_create;    //  24 creation time
    timestruc_t pr_term;      //  40 termination time
    timestruc_t pr_rtime;     //  56 real (elapsed) time
    timestruc_t pr_utime;     //  72 user-mode CPU time
    timestruc_t pr_stime;     //  88 system-call CPU time
    timestruc_t pr_ttime;     // 104 other-trap CPU time
    timestruc_t pr_tftime;    // 120 text page-fault sleep time
    timestruc_t pr_dftime;    // 136 data page-fault sleep time
    timestruc_t pr_kftime;    // 152 kernel page-fault sleep time
    timestruc_t pr_ltime;     // 168 user-lock wait time
    timestruc_t pr_slptime;   // 184 all other sleep time
    timestruc_t pr_wtime;     // 200 time waiting for a processor (latency)
    timestruc_t pr_stoptime;  // 216 stopped time
    timestruc_t filltime[6];  // 232
    uint64_t pr_minf;         // 328 minor page faults
    uint64_t pr_majf;         // 336 major page faults
    uint64_t pr_nswap;        // 344 swaps
    uint64_t pr_inblk;        // 352 input blocks
    uint64_t pr_oublk;        // 360 output blocks
    uint64_t pr_msnd;         // 368 messages sent
    uint64_t pr_mrcv;         // 376 messages received
    uint64_t pr_sigs;         // 384 signals received
    uint64_t pr_vctx;         // 392 voluntary context switches
    uint64_t pr_ictx;         // 400 involuntary context switches
    uint64_t pr_sysc;         // 408 system calls
    uint64_t pr_ioch;         // 416 characters read and written
    uint64_t filler[10];      // 424
};
static_assert(sizeof(prusage_t) == 504);
static_assert(offsetof(prusage_t, pr_tstamp) == 8);
static_assert(offsetof(prusage_t, pr_create) == 24);
static_assert(offsetof(prusage_t, pr_utime) == 72);
static_assert(offsetof(prusage_t, pr_stime) == 88);
static_assert(offsetof(prusage_t, pr_ttime) == 104);
static_assert(offsetof(prusage_t, pr_tftime) == 120);
static_assert(offsetof(prusage_t, pr_dftime) == 136);
static_assert(offsetof(prusage_t, pr_ltime) == 168);
static_assert(offsetof(prusage_t, pr_slptime) == 184);
static_assert(offsetof(prusage_t, pr_wtime) == 200);
static_assert(offsetof(prusage_t, pr_sigs) == 384);
static_assert(offsetof(prusage_t, pr_vctx) == 392);
static_assert(offsetof(prusage_t, pr_ictx) == 400);
static_assert(offsetof(prusage_t, pr_sysc) == 408);

// Process status flag: microstate accounting is on.
inline constexpr int32_t PR_MSACCT = 0x1000000;
// Control operations: set and clear process or LWP flags.
inline constexpr int64_t PCSET = 16;
inline constexpr int64_t PCUNSET = 17;

}  // namespace procfs
