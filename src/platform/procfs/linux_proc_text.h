// Parsers of the Linux /proc text files that the live record source reads.
#pragma once

#include <cstdint>
#include <string_view>

namespace procfs {

// The fields of /proc/PID/stat (or task/TID/stat) that the records need.
struct stat_fields {
    int32_t pid = 0;
    // Between the first '(' and the last ')', cut to 63 bytes: ordinary tasks show at most 15,
    // kernel threads their whole name.
    char comm[64] = {};
    char state = 0;
    int32_t ppid = 0, pgrp = 0, session = 0;
    uint32_t tty_nr = 0;
    uint32_t flags = 0;
    uint64_t minflt = 0, majflt = 0;                        // page faults without and with I/O
    uint64_t utime = 0, stime = 0, cutime = 0, cstime = 0;  // clock ticks
    int64_t priority = 0, nice = 0;
    int64_t num_threads = 0;
    uint64_t starttime = 0;  // clock ticks after boot
    uint64_t vsize = 0;      // bytes
    int64_t rss = 0;         // pages
    uint64_t startstack = 0;
    uint64_t wchan = 0;
    int32_t processor = 0;
    uint32_t rt_priority = 0, policy = 0;
    uint64_t start_brk = 0;  // heap base
    uint64_t arg_start = 0, arg_end = 0, env_start = 0, env_end = 0;
    int32_t exit_code = 0;
};

// Linux task flag of kernel threads.
inline constexpr uint32_t PF_KTHREAD = 0x00200000;

// Whether the stat fields are those of a kernel thread.
inline bool is_kernel_thread(const stat_fields& st) {
    return (st.flags & PF_KTHREAD) != 0;
}

// Parses stat text. False when the text is not a stat line (no "(...)" or
// too few fields before state); fields missing at the end stay 0.
bool parse_stat(std::string_view text, stat_fields& out);

// Reads and parses a stat file: /proc/PID/stat when `tid` is 0, else
// /proc/PID/task/TID/stat.  0, or the errno value of the failure (ENOENT when the
// process or thread is gone, EIO when the text is not a stat line).
int read_stat(int32_t pid, int32_t tid, stat_fields& out);
// The same for the "stat" file in an open /proc/PID directory.
int read_stat_at(int dirfd, stat_fields& out);

// The fields of /proc/PID/status that the records need.
struct status_fields {
    uint32_t uid = 0, euid = 0, gid = 0, egid = 0;
    bool have_ids = false;       // the effective IDs are set
    bool have_real_ids = false;  // so are the real IDs
    int32_t bound_cpu = -1;      // the one CPU of Cpus_allowed_list, else -1
    int64_t rss_kb = -1;         // VmRSS in kilobytes; -1 when there is none (kernel threads)
    // voluntary_ctxt_switches and nonvoluntary_ctxt_switches of this one task.
    uint64_t vctx = 0, ictx = 0;
};

// Parses status text; false when the Uid: or Gid: line is missing.
bool parse_status(std::string_view text, status_fields& out);

// The fields of /proc/PID/schedstat (or task/TID/schedstat): time on a
// processor and time waiting on a run queue, in nanoseconds, and the number of
// times the task ran.
struct schedstat_fields {
    uint64_t run_ns = 0, wait_ns = 0, slices = 0;
};

// Parses schedstat text; false when it does not hold the first two numbers.
bool parse_schedstat(std::string_view text, schedstat_fields& out);

// The resident size in pages of /proc/PID/statm text (its second field);
// false when there is none.
bool parse_statm_resident(std::string_view text, uint64_t& pages);

// The one CPU of a CPU list ("3"), or -1 for anything else ("0-14", "1,3", "").
int32_t single_cpu(std::string_view list);

}  // namespace procfs
