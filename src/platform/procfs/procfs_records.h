// The process file system's binary records: psinfo, lwpsinfo and the lpsinfo header.
//
// These are the 64-bit layouts in native byte order. Every program that reads
// process records (the process lister, the monitor, the inspection tools) uses
// these structures; the Linux source that fills them documents which fields
// Linux cannot supply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace procfs {

// A time value: seconds and nanoseconds, normalised (0 <= tv_nsec < 1e9).
struct timestruc_t {
    int64_t tv_sec;
    int64_t tv_nsec;
};
static_assert(sizeof(timestruc_t) == 16);

// Device number meaning "no controlling terminal": all bits set.
inline constexpr uint64_t PRNODEV = ~uint64_t{0};

// Process flag: a system process (on Linux, a kernel thread).
inline constexpr int32_t SSYS = 0x00000001;

// Data-model codes of pr_dmodel.
inline constexpr char PR_MODEL_UNKNOWN = 0;
inline constexpr char PR_MODEL_ILP32 = 1;
inline constexpr char PR_MODEL_LP64 = 2;

// LWP information record (128 bytes), embedded in psinfo and repeated in lpsinfo.
struct lwpsinfo_t {
    int32_t pr_flag;       //   0 LWP flags
    int32_t pr_lwpid;      //   4 LWP ID
    uint64_t pr_addr;      //   8 kernel address of the LWP
    uint64_t pr_wchan;     //  16 wait-channel address; 0 means none
    char pr_stype;         //  24 synchronisation event type
    char pr_state;         //  25 state code; 0 means none
    char pr_sname;         //  26 state character: R S Z T W ...
    int8_t pr_nice;        //  27 nice value, default 20
    int16_t pr_syscall;    //  28 system call number, when in one
    int8_t pr_oldpri;      //  30 old-style priority; 0 for classes without one
    uint8_t pr_cpu;        //  31 recent CPU usage (0 to 255)
    int32_t pr_pri;        //  32 priority, higher is better
    uint16_t pr_pctcpu;    //  36 recent CPU share, 0x8000 is 100 %
    uint16_t pr_pad;       //  38
    timestruc_t pr_start;  //  40 LWP start time
    timestruc_t pr_time;   //  56 LWP CPU time
    char pr_clname[8];     //  72 scheduling class name, NUL-terminated
    char pr_name[16];      //  80 LWP name
    int32_t pr_onpro;      //  96 processor last run on
    int32_t pr_bindpro;    // 100 processor bound to; -1 means none
    int32_t pr_bindpset;   // 104 processor set bound to; -1 means none
    int32_t pr_lgrp;       // 108 home locality group
    int32_t pr_filler[4];  // 112
};
static_assert(sizeof(lwpsinfo_t) == 128);
static_assert(offsetof(lwpsinfo_t, pr_lwpid) == 4);
static_assert(offsetof(lwpsinfo_t, pr_wchan) == 16);
static_assert(offsetof(lwpsinfo_t, pr_state) == 25);
static_assert(offsetof(lwpsinfo_t, pr_sname) == 26);
static_assert(offsetof(lwpsinfo_t, pr_nice) == 27);
static_assert(offsetof(lwpsinfo_t, pr_oldpri) == 30);
static_assert(offsetof(lwpsinfo_t, pr_cpu) == 31);
static_assert(offsetof(lwpsinfo_t, pr_pri) == 32);
static_assert(offsetof(lwpsinfo_t, pr_start) == 40);
static_assert(offsetof(lwpsinfo_t, pr_time) == 56);
static_assert(offsetof(lwpsinfo_t, pr_clname) == 72);
static_assert(offsetof(lwpsinfo_t, pr_onpro) == 96);
static_assert(offsetof(lwpsinfo_t, pr_bindpro) == 100);
static_assert(offsetof(lwpsinfo_t, pr_bindpset) == 104);

// Process information record (416 bytes), the file psinfo.
struct psinfo_t {
    int32_t pr_flag;       //   0 process flags; SSYS marks a system process
    int32_t pr_nlwp;       //   4 number of LWPs; 0 marks a zombie
    int32_t pr_pid;        //   8
    int32_t pr_ppid;       //  12
    int32_t pr_pgid;       //  16
    int32_t pr_sid;        //  20
    uint32_t pr_uid;       //  24 real user ID
    uint32_t pr_euid;      //  28 effective user ID
    uint32_t pr_gid;       //  32 real group ID
    uint32_t pr_egid;      //  36 effective group ID
    uint64_t pr_addr;      //  40 kernel address of the process
    uint64_t pr_size;      //  48 image size in kilobytes
    uint64_t pr_rssize;    //  56 resident set size in kilobytes
    uint64_t pr_pad1;      //  64
    uint64_t pr_ttydev;    //  72 controlling terminal; PRNODEV means none
    uint16_t pr_pctcpu;    //  80 recent CPU share, 0x8000 is 100 %
    uint16_t pr_pctmem;    //  82 memory share, 0x8000 is 100 %
    int32_t pr_pad2;       //  84
    timestruc_t pr_start;  //  88 start time since the epoch
    timestruc_t pr_time;   // 104 CPU time used
    timestruc_t pr_ctime;  // 120 CPU time of reaped children
    char pr_fname[16];     // 136 name of the executable file
    char pr_psargs[80];    // 152 initial characters of the argument list
    int32_t pr_wstat;      // 232 wait status of a zombie
    int32_t pr_argc;       // 236 initial argument count
    uint64_t pr_argv;      // 240 address of the initial argument vector
    uint64_t pr_envp;      // 248 address of the initial environment vector
    char pr_dmodel;        // 256 data model: PR_MODEL_ILP32 or PR_MODEL_LP64
    char pr_pad3[3];       // 257
    int32_t pr_taskid;     // 260 task ID
    int32_t pr_projid;     // 264 project ID
    int32_t pr_nzomb;      // 268 number of zombie LWPs
    int32_t pr_poolid;     // 272 pool ID
    int32_t pr_zoneid;     // 276 zone ID
    int32_t pr_contract;   // 280 process contract
    int32_t pr_filler;     // 284
    lwpsinfo_t pr_lwp;     // 288 the representative LWP
};
static_assert(sizeof(psinfo_t) == 416);
static_assert(offsetof(psinfo_t, pr_nlwp) == 4);
static_assert(offsetof(psinfo_t, pr_pid) == 8);
static_assert(offsetof(psinfo_t, pr_sid) == 20);
static_assert(offsetof(psinfo_t, pr_uid) == 24);
static_assert(offsetof(psinfo_t, pr_egid) == 36);
static_assert(offsetof(psinfo_t, pr_addr) == 40);
static_assert(offsetof(psinfo_t, pr_size) == 48);
static_assert(offsetof(psinfo_t, pr_rssize) == 56);
static_assert(offsetof(psinfo_t, pr_ttydev) == 72);
static_assert(offsetof(psinfo_t, pr_pctcpu) == 80);
static_assert(offsetof(psinfo_t, pr_pctmem) == 82);
static_assert(offsetof(psinfo_t, pr_start) == 88);
static_assert(offsetof(psinfo_t, pr_time) == 104);
static_assert(offsetof(psinfo_t, pr_fname) == 136);
static_assert(offsetof(psinfo_t, pr_psargs) == 152);
static_assert(offsetof(psinfo_t, pr_wstat) == 232);
static_assert(offsetof(psinfo_t, pr_argc) == 236);
static_assert(offsetof(psinfo_t, pr_argv) == 240);
static_assert(offsetof(psinfo_t, pr_envp) == 248);
static_assert(offsetof(psinfo_t, pr_dmodel) == 256);
static_assert(offsetof(psinfo_t, pr_taskid) == 260);
static_assert(offsetof(psinfo_t, pr_projid) == 264);
static_assert(offsetof(psinfo_t, pr_lwp) == 288);

// Header of the LWP list file lpsinfo: entry count and size of one entry,
// followed by the entries, each an lwpsinfo_t padded to pr_entsize.
struct prheader_t {
    int64_t pr_nent;
    int64_t pr_entsize;
};
static_assert(sizeof(prheader_t) == 16);

}  // namespace procfs
