// libtallo: the kernel statistics chain, read from this Linux machine or from a chain file.
//
// A handle holds the caller's copy of a chain of records, each named by module, instance
// number and name.  Two sources fill it:
//
// - The live source (the default) builds the chain from this machine's own figures:
//     cpu_stat:N:cpu_statN   raw, class "misc", the 380-byte processor record; from
//                            /proc/stat (idle, user = user + nice, kernel = system + irq +
//                            softirq + steal, wait = wait_io = iowait, in clock ticks),
//                            /proc/interrupts (intr, xcalls from the "CAL" row) and
//                            /proc/softirqs (intrthread); every other field is 0.
//     cpu:N:sys              named, class "misc": the /proc/stat tick counts of processor N
//                            (cpu_ticks_user, _nice, _kernel, _idle, _wait, _irq, _softirq,
//                            _steal) and cpu_nsec_user, cpu_nsec_kernel, cpu_nsec_idle.
//     cpu:N:intr             interrupt counters, class "controller": hard (/proc/interrupts
//                            column of N), soft (/proc/softirqs column of N), spurious (the
//                            "ERR" and "MIS" rows), the others 0.
//     unix:0:vminfo          raw, class "vm": freemem, swap_free, swap_avail in pages from
//                            /proc/meminfo, swap_alloc = swap_resv = swap in use; current
//                            values, not the kernel's running sums.
//     unix:0:sysinfo         raw, class "misc": updates = seconds since boot, runque =
//                            procs_running, runocc = 1 when something runs, waiting =
//                            procs_blocked, swpque = swpocc = 0.
//     unix:0:system_misc     named, class "misc": ncpus, boot_time, nproc (tasks),
//                            lbolt (ticks since boot), avenrun_1min/_5min/_15min (load
//                            average * 256), clk_intr (ticks per second).
//     unix:0:system_pages    named, class "pages": physmem, pagestotal, pagesfree,
//                            availrmem, freemem, pagesize (/proc/meminfo, in pages).
//     disk:MINOR:DEV         I/O counters, class "disk", per whole disk of /sys/block from
//                            /proc/diskstats: nread/nwritten bytes, reads/writes, rtime =
//                            busy time, rlentime = weighted busy time, rlastupdate = the
//                            snapshot time, rcnt = requests in flight; wtime, wlentime,
//                            wlastupdate and wcnt are 0 (Linux has no separate wait queue).
//     link:0:IF              named, class "net", per interface of /sys/class/net: ipackets64,
//                            opackets64, rbytes64, obytes64, ierrors, oerrors, collisions,
//                            norcvbuf, noxmtbuf, multircv, mtu, ifspeed (bits/s, 0 unknown),
//                            link_up.
//   Creation and snapshot times are nanoseconds of the monotonic clock: a record is created
//   when the handle first sees it (boot time, 0, for the processor and system records).
//   The live source refuses writes (EACCES).
//
// - The chain-file source, chosen by the environment variable TALLO_CHAIN_FILE, reads the
//   records from a text file (chain_file.h gives its format) at each update and read, and
//   writes new data back to it (a new file renamed over the old one).
//
// All multi-byte figures in record data are big-endian; the one exception is the pointer
// of a string value, this machine's own pointer in the 8 bytes at entry offset 32 (the
// length, big-endian, stays at offset 40).  Failures answer -1 (or null) with
// errno set; tallo_last_error() gives a readable reason.  Nothing here prints or exits.
#pragma once

#include <cstddef>
#include <cstdint>

// Record types.
enum : std::uint8_t {
    TALLO_TYPE_RAW = 0,
    TALLO_TYPE_NAMED = 1,
    TALLO_TYPE_INTR = 2,
    TALLO_TYPE_IO = 3,
    TALLO_TYPE_TIMER = 4,
};

// Data types of a named value.
enum : std::uint8_t {
    TALLO_DATA_CHAR = 0,
    TALLO_DATA_INT32 = 1,
    TALLO_DATA_UINT32 = 2,
    TALLO_DATA_INT64 = 3,
    TALLO_DATA_UINT64 = 4,
    TALLO_DATA_STRING = 9,
};

inline constexpr int TALLO_STRLEN = 31;           // longest module, name or class + NUL
inline constexpr unsigned TALLO_NAMED_SIZE = 48;  // one named value
inline constexpr unsigned TALLO_INTR_SIZE = 20;
inline constexpr unsigned TALLO_IO_SIZE = 80;
inline constexpr unsigned TALLO_TIMER_SIZE = 80;

// One record header of the caller's chain.  The fields keep the order and sizes of the
// 32-bit layout; pointers are this machine's own.
struct tallo_t {
    std::int64_t tl_crtime;  // creation time, ns
    tallo_t* tl_next;        // next record, null at the end
    char tl_module[TALLO_STRLEN + 1];
    std::int32_t tl_instance;
    char tl_name[TALLO_STRLEN];
    std::uint8_t tl_type;
    char tl_class[TALLO_STRLEN + 1];
    void* tl_data;  // the caller's copy of the data, null until read
    std::uint32_t tl_ndata;
    std::uint32_t tl_data_size;
    std::int64_t tl_snaptime;  // ns of the last read
};

// Up to the class the offsets are those of the 32-bit layout; the data pointer is wider here.
static_assert(offsetof(tallo_t, tl_next) == 8);
static_assert(offsetof(tallo_t, tl_module) == 16);
static_assert(offsetof(tallo_t, tl_instance) == 48);
static_assert(offsetof(tallo_t, tl_name) == 52);
static_assert(offsetof(tallo_t, tl_type) == 83);
static_assert(offsetof(tallo_t, tl_class) == 84);

struct tallo_state;

// A library handle: its chain is the first record header.
struct tallo_ctl_t {
    std::int32_t tc_chain_id;  // changes whenever the chain is rebuilt
    tallo_t* tc_chain;
    tallo_state* tc_state;  // private
};

// Opens the source and builds its chain; null (errno set) on failure.
tallo_ctl_t* tallo_open();
// Brings the chain in line with the source: 0 unchanged, the new chain id when the set of
// records changed (every header is then new), -1 on failure.
int tallo_chain_update(tallo_ctl_t* tc);
// The record of module, instance and name (null module or name, or instance -1, match
// any), or null (errno ENOENT).
tallo_t* tallo_lookup(tallo_ctl_t* tc, const char* module, int instance, const char* name);
// Refreshes the record's data, data count, size and snapshot time; copies them to buf too
// when it is given.  -1 on failure.
int tallo_read(tallo_ctl_t* tc, tallo_t* tp, void* buf);
// Gives the source the record's new data (tl_data, tl_ndata, tl_data_size, or buf when
// given).  -1 on failure.
int tallo_write(tallo_ctl_t* tc, tallo_t* tp, void* buf);
// Releases the handle and its chain; 0 on success.
int tallo_close(tallo_ctl_t* tc);

// The reason for the last failure of this thread's calls, in words.
const char* tallo_last_error();
