// The scheduler control call `priocntl`, for the real-time class's administration.
//
// Linux schedules real-time threads (SCHED_RR, SCHED_FIFO) without a per-level dispatcher
// table, so this layer keeps one in a small store file and answers the class-administration
// requests from it:
//   - the class-ID query knows the class "RT" only (ID `RT_CLASS_ID`); others give EINVAL;
//   - the store holds one 8-byte entry {global priority, quantum in clock ticks} per level,
//     in native byte order; where no store exists yet, the default table stands: 60 levels,
//     global priorities 100 to 159, quanta of 1 s at levels 0-9, 0.8 s at 10-19, 0.6 s at
//     20-29, 0.4 s at 30-39, 0.2 s at 40-49 and 0.1 s at 50-59 (in ticks of sysconf
//     (_SC_CLK_TCK));
//   - the store is "/var/lib/vx7us/rt_dptbl" unless the environment variable
//     `RT_DPTBL_STORE` names another file (for tests);
//   - loading a table needs the right to change the scheduler (CAP_SYS_NICE): without it,
//     EPERM.  The store is written whole (an exclusive temporary file with an unpredictable
//     name, renamed over it), mode 0644 when new, in a directory made 0755; a store whose
//     size is no whole table or whose quanta are neither positive nor RT_TQINF is damaged
//     (EINVAL).  A loaded table must have
//     exactly the stored number of entries, each quantum positive or RT_TQINF (EINVAL
//     otherwise); the global priorities stay the stored ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace priocntl_layer {

// Commands and sub-commands.
constexpr int PC_GETCID = 0;
constexpr int PC_ADMIN = 4;
constexpr short RT_GETDPSIZE = 1;
constexpr short RT_GETDPTBL = 2;
constexpr short RT_SETDPTBL = 3;
constexpr int RT_TQINF = -2;  // an infinite quantum
constexpr int RT_CLASS_ID = 2;
constexpr int PC_CLNMSZ = 16;

// Class-information record of PC_GETCID: the name in, the ID out.
struct pcinfo_t {
    int pc_cid;
    char pc_clname[PC_CLNMSZ];
    int pc_clinfo[8];  // class-specific data; RT puts its highest user priority first
};

// Argument of PC_ADMIN.
struct pcadmin_t {
    int pc_cid;
    void* pc_cladmin;  // the class's administration record (rtadmin_t for RT)
};

// One dispatcher table entry.
struct rt_dpent_t {
    int32_t rt_globpri;  // global priority (not changed by a load)
    int32_t rt_quantum;  // clock ticks, or RT_TQINF
};
static_assert(sizeof(rt_dpent_t) == 8);
static_assert(offsetof(rt_dpent_t, rt_quantum) == 4);

// The real-time class's administration record.
struct rtadmin_t {
    rt_dpent_t* rt_dpents;
    short rt_ndpents;
    short rt_cmd;
};

// The scheduler control call.  idtype and id must be 0 (the caller); cmd PC_GETCID or
// PC_ADMIN with `arg` as above.  Returns 0 (PC_GETCID: the class ID; RT_GETDPSIZE writes
// the count into rt_ndpents) or -1 with errno: EINVAL (unknown class, command or table),
// EFAULT (null record), EPERM (no right to load), ENOMEM (table too small for a copy),
// or the store's own I/O error.
long priocntl(int idtype, int id, int cmd, void* arg);

}  // namespace priocntl_layer
