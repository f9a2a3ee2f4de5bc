// Repeated sampling of live processes: psinfo, lpsinfo, usage and lusage records
// read through a descriptor cache, with CPU shares over the last interval.
//
// A monitor samples the same processes once per cycle. The sampler keeps,
// for each process it was asked about, a descriptor node: the cache slots of
// the process's files (which stay open, so a cycle costs one positioned read
// per file) and what it needs from the previous cycle.
//
// Most processes sleep from one sample to the next. A single-threaded
// process whose schedstat (time on a processor, count of runs) has not
// changed since its last complete read has not run: its records are those
// of that read, with the CPU share over the interval 0, and schedstat is the
// only file read. What others may change in a process that does not run (its
// nice value or scheduling class, set by another process; its resident size,
// lowered by the kernel reclaiming its pages; its state, once it has been
// woken but has not yet run) shows once it runs again.
//
// The descriptors: schedstat, the file read every cycle, is kept open while
// the cache has room; a process's other files only while the cache is less
// than a quarter full, so that the descriptors go to as many processes as
// possible. A file the cache has no room for is opened, read and closed each
// time; a descriptor the cache holds is never given up for another file (the
// cache's own recycling is only for descriptors the process as a whole runs
// short of).
//
// Linux files behind each record (TID files below /proc/PID/task/TID):
//   psinfo   /proc/PID/stat, with the real and effective IDs from a pidfd
//            (PIDFD_GET_INFO) and the resident size from /proc/PID/statm;
//            when usage records are asked for (set_usage), or where the
//            kernel has no such pidfd request, /proc/PID/status gives both
//            instead (and the one bound processor). Filled as the live
//            source of procfs_source.h fills it, except: pr_pctcpu (of the process
//            and of its LWP record) is the share of one processor over the
//            time since the previous sample of the same process (0x8000 is
//            100 %, never more); on the first sample it is the lifetime
//            share. pr_psargs holds the comm (cmdline is not read),
//            pr_dmodel is 0 and pr_bindpro is -1 unless status was read.
//   lpsinfo  the directory /proc/PID/task (re-read in place) and each TID's
//            stat; pr_pctcpu of each LWP over the last interval likewise.
//   usage    stat's utime and stime (pr_utime, pr_stime), schedstat (time
//            on a processor and on a run queue: pr_wtime), status's context
//            switch counts (pr_vctx, pr_ictx) and stat's fault counts
//            (pr_minf, pr_majf). For a process with several LWPs the
//            schedstat and status figures are the sums over its LWPs.
//            pr_slptime is the LWPs' lifetime less their time on and
//            waiting for a processor. Linux does not measure other-trap,
//            text-fault, data-fault and user-lock time, signals received or
//            system calls: pr_ttime, pr_tftime, pr_dftime, pr_ltime,
//            pr_sigs and pr_sysc are 0.
//   lusage   per TID as usage; the first record is the process-wide
//            remainder (the CPU time of LWPs that have ended).
//   status   the process flags word: Linux always measures what it can and
//            has no accounting switch, so PR_MSACCT is never set.
//   ctl, lwpctl  Linux has no control files: a control message is accepted
//            (and does nothing) while the process exists.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/procfs/fd_cache.h"
#include "platform/procfs/linux_proc_text.h"
#include "platform/procfs/linux_record_fill.h"
#include "platform/procfs/procfs_records.h"
#include "platform/procfs/procfs_source.h"
#include "platform/procfs/procfs_usage.h"

namespace procfs {

// What the sampler keeps for one LWP.
struct lwp_files {
    int32_t tid = 0;
    int stat = -1, status = -1, sched = -1;  // cache slots
    uint64_t start = 0;                      // stat starttime: tells a reused ID
    int64_t prev_cpu_ns = 0, prev_ns = -1;   // CPU time and clock at the last sample
    uint32_t seen = 0;                       // cycle of the last listing
    stat_fields st;                          // this cycle's stat
    int64_t sampled_ns = 0;                  // and when it was read
};

// The descriptor node of one process.
struct proc_node {
    int32_t pid = 0;
    int acct = 0;                                       // accounting state (the caller's)
    int stat = -1, status = -1, sched = -1, task = -1;  // cache slots
    int statm = -1, pidfd = -1;
    uint64_t start = 0;
    int64_t prev_cpu_ns = 0, prev_ns = -1;
    uint32_t seen = 0;  // cycle in which it was last asked for
    uint32_t read = 0;  // cycle of the last complete psinfo read
    stat_fields st;     // that read's stat and status
    status_fields sf;
    bool have_status = false;  // sf holds a complete status (with the switch counts)
    schedstat_fields ss;       // the last schedstat
    uint32_t ss_read = 0;      // and the cycle it was read in
    int64_t sampled_ns = 0;
    std::vector<lwp_files> lwps;
    std::unique_ptr<proc_node> next;
};

class sampler {
  public:
    // A sampler whose cache holds descriptors 0 to fd_limit - 1.
    explicit sampler(size_t fd_limit);
    ~sampler();
    sampler(const sampler&) = delete;
    sampler& operator=(const sampler&) = delete;

    fd_cache& cache() { return cache_; }
    // Whether usage records will be read: psinfo then reads status, which
    // also gives the context-switch counts.
    void set_usage(bool on) { usage_ = on; }

    // fds_get: the descriptor node of a process, created on first use.
    proc_node& fds_get(int32_t pid);
    // fds_rm: closes the node's cached descriptors and removes it.
    void fds_rm(int32_t pid);
    // Ends a cycle: the cache's fd_update, and the nodes of processes not
    // asked for in this cycle (they have ended) are removed.
    void end_cycle();
    // Closes every cached descriptor and removes every node.
    void clear();

    // The records of a process. A process that has ended, or whose files
    // cannot be read completely, gives an error (at_open when a file could
    // not be opened) and its failing descriptor is closed. A file that
    // could not be opened for want of descriptors gives EMFILE or ENFILE.
    record_status read_psinfo(proc_node& n, psinfo_t& out);
    record_status read_lpsinfo(proc_node& n, std::vector<lwpsinfo_t>& out);
    record_status read_usage(proc_node& n, prusage_t& out);
    record_status read_lusage(proc_node& n, std::vector<prusage_t>& out);
    // The flags word of the process status record.
    record_status read_status_flags(proc_node& n, int32_t& flags);
    // Control messages {operation, operand} to a process or one of its LWPs.
    bool write_ctl(int32_t pid, const int64_t (&msg)[2]);
    bool write_lwpctl(int32_t pid, int32_t lwpid, const int64_t (&msg)[2]);

    // Number of descriptor nodes.
    size_t nodes() const { return count_; }

  private:
    static constexpr size_t BUCKETS = 1024;
    // Reads one cached file of up to size - 1 bytes; the byte count, or -1
    // with the slot closed.
    // A `sentinel` file (the one read to tell whether a process has run)
    // is kept open while the cache has room; the others only while it is
    // less than a quarter full. A file the cache has no room for is opened, read
    // and closed: a descriptor the cache holds is never given up for it.
    ssize_t pread_slot(int& slot, const char* path, char* buf, size_t size, bool& at_open,
                       bool sentinel = false);
    bool room_for(bool sentinel) const;
    // psinfo from stat and status figures, with the CPU share since the
    // previous sample; the sample's time and cycle are noted in n.
    void fill_psinfo(proc_node& n, const stat_fields& st, const status_fields& sf, psinfo_t& out);
    void close_node(proc_node& n);
    // The error of a read that failed: EMFILE or ENFILE when the last open
    // failed for want of descriptors, else ENOENT (the process has ended).
    record_status failed(bool at_open) const;
    void close_lwp(proc_node& n, lwp_files& l);
    // Lists the LWPs of a process into n.lwps and reads each one's stat.
    record_status list_lwps(proc_node& n);
    // schedstat and status of one LWP (or of the process when l is null).
    bool lwp_counts(proc_node& n, lwp_files* l, schedstat_fields& ss, status_fields& sf);
    int64_t now_ns() const;
    static uint16_t interval_share(int64_t cpu_ns, int64_t now, uint64_t start,
                                   uint64_t& last_start, int64_t& prev_cpu, int64_t& prev_ns,
                                   uint16_t life_share);
    void fill_usage(int32_t lwpid, int32_t count, int64_t now, uint64_t start,
                    const stat_fields& st, uint64_t run_ns, uint64_t wait_ns, int64_t life_ns,
                    uint64_t vctx, uint64_t ictx, prusage_t& u) const;

    fd_cache cache_;
    record_fill fill_;
    std::array<std::unique_ptr<proc_node>, BUCKETS> table_;
    size_t count_ = 0;
    uint32_t cycle_ = 1;
    handle::unique_fd proc_fd_;
    bool usage_ = false;
    int open_error_ = 0;  // errno of the last failed open
    bool use_pidfd_ = true;
    // The IDs and resident size without status; false when the process has
    // ended (gone) or the kernel cannot give them this way.
    bool ids_and_rss(proc_node& n, status_fields& sf, bool& at_open, bool& gone);
};

}  // namespace procfs
