// Sources of process records: the live Linux /proc and a directory tree of binary records.
//
// A source answers three requests: list the entries of its process directory,
// read one entry's psinfo record, and read one entry's lpsinfo file (the LWP
// list). Two sources exist:
//
//   live  Linux /proc. psinfo and lpsinfo do not exist there; they are built
//         from /proc/PID/stat, /proc/PID/status (or statm where a pidfd gives
//         the IDs) and /proc/PID/cmdline (one read of each per record) and
//         /proc/PID/task/TID/stat per LWP. A caller that shows only some
//         values names the parts it needs (live_parts); the files and calls
//         that only other parts need are then left out.
//   tree  a directory laid out like <dir>/<pid>/psinfo and <dir>/<pid>/lpsinfo,
//         holding records in exactly the layouts of procfs_records.h (native
//         byte order). <dir>/self/psinfo, when present, is the caller's own
//         record. Selected by the environment variable PROCFS_TREE (see
//         open_source()), so that tests can present exact process sets.
//
// How the live source fills a psinfo record (what Linux cannot supply is
// marked "none" and gets the value shown):
//   pr_flag      SSYS for kernel threads (PF_KTHREAD in stat's flags), else 0
//   pr_nlwp      stat num_threads; 0 for a zombie
//   pr_pid, pr_ppid, pr_pgid, pr_sid      stat
//   pr_uid, pr_euid, pr_gid, pr_egid      a pidfd (PIDFD_GET_INFO) or status
//                Uid:/Gid: (real, effective); the effective IDs alone, when
//                only they are asked for (live_parts), the owner of the
//                /proc/PID directory
//   pr_addr      none: 0 (Linux does not show kernel addresses)
//   pr_size      stat vsize in kilobytes; pr_rssize in kilobytes, status
//                VmRSS when status is read, else statm's resident pages
//                (stat's rss is an approximate sum and is used only for
//                kernel threads and zombies, which have none)
//   pr_ttydev    stat tty_nr as this system's dev_t (makedev); PRNODEV when 0
//   pr_pctcpu    CPU time over the process's life, as a share of one
//                processor (0x8000 = 100 %, never more)
//   pr_pctmem    resident size over physical memory (0x8000 = 100 %)
//   pr_start     boot time plus stat starttime; pr_time stat utime+stime;
//                pr_ctime cutime+cstime
//   pr_fname     stat comm (at most 15 characters)
//   pr_psargs    cmdline, arguments joined by blanks, at most 79 bytes and
//                NUL-terminated; the comm when cmdline is empty (kernel
//                threads, zombies)
//   pr_wstat     for a zombie: stat exit_code, a wait(2) status; else 0
//   pr_argc      number of NUL-terminated strings in the argument area
//                (stat arg_start .. arg_end) as cmdline shows it; 0 for
//                kernel threads and zombies
//   pr_argv      address of the initial argument vector (the char * array),
//                stat startstack plus one word; pr_envp the address of the
//                environment vector, pr_argv + (pr_argc + 1) words; 0 when
//                startstack is 0. (The argument strings themselves start at
//                stat arg_start, the environment strings at env_start.)
//   pr_dmodel    ELF class of /proc/PID/exe (exact reads), or from the
//                address of the initial stack (below 4 GiB: ILP32) when the
//                source was made for listing; LP64 for kernel threads
//   pr_taskid    none: 0 (Linux has no tasks)
//   pr_projid    PROJID_SYSTEM (0) for kernel threads, PROJID_DEFAULT (3) for
//                every other process: Linux keeps no project per process
//   pr_nzomb, pr_poolid, pr_zoneid, pr_contract     none: 0
// and the LWP record (the representative LWP is the thread-group leader):
//   pr_flag 0; pr_lwpid the thread ID; pr_addr none: 0
//   pr_wchan     none: 0 (Linux hides wait-channel addresses)
//   pr_stype 0; pr_syscall none: 0
//   pr_state     SSLEEP (S D I P), SRUN (R), SZOMB (Z X), SSTOP (T t),
//                SWAIT (W); never 0 in a complete record
//   pr_sname     Linux's own state letter (R S D I Z T t X P W)
//   pr_nice      stat nice + 20 (so the default is 20)
//   pr_clname    "SYS" for kernel threads, "RT" for SCHED_FIFO, SCHED_RR and
//                SCHED_DEADLINE, "TS" for every other (ordinary) policy
//   pr_pri       higher is better: TS 39 - stat priority (0..39, default
//                19); RT 100 + rt_priority; SYS 60 + (39 - stat priority)
//                or the RT value for a real-time kernel thread
//   pr_oldpri    TS only: 99 - pr_pri (lower is better, default 80); 0 for
//                RT and SYS, which have no old-style priority
//   pr_cpu       whole percent of one processor over the LWP's life (0..100)
//   pr_pctcpu    as pr_pctcpu of the process, for this LWP
//   pr_start, pr_time     the thread's start and CPU time
//   pr_name      the thread's comm
//   pr_onpro     stat processor (last run on)
//   pr_bindpro   the one processor of the affinity mask when it holds
//                exactly one, else -1
//   pr_bindpset  none: -1; pr_lgrp none: 0
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/procfs/procfs_records.h"

namespace procfs {

// Environment variable naming a record tree to read instead of the live /proc.
inline constexpr const char* PROCFS_TREE_ENV = "PROCFS_TREE";
// Directory of the live source.
inline constexpr const char* PROC_DIR = "/proc";

// State codes of pr_state.
inline constexpr char SSLEEP = 1;
inline constexpr char SRUN = 2;
inline constexpr char SZOMB = 3;
inline constexpr char SSTOP = 4;
inline constexpr char SIDL = 5;
inline constexpr char SONPROC = 6;
inline constexpr char SWAIT = 7;

// Project IDs the live source gives processes.
inline constexpr int32_t PROJID_SYSTEM = 0;
inline constexpr int32_t PROJID_DEFAULT = 3;

// How one record read failed. error is 0 on success, else an errno value;
// at_open tells that the record's file could not even be opened (the entry is
// not a process, or is not readable). A process that disappears while it is
// read gives ENOENT; EAGAIN asks the caller to try again.
struct record_status {
    int error = 0;
    bool at_open = false;
    explicit operator bool() const { return error == 0; }
};

// The entries of a source's process directory, in directory order.
class entry_list {
  public:
    entry_list() = default;
    // Which entries of the directory are listed.
    enum class filter {
        all_but_self,  // every entry except "self"
        processes,     // only entries named by a process ID
    };
    explicit entry_list(DIR* dir, filter which = filter::all_but_self) : dir_(dir), which_(which) {}
    entry_list(entry_list&& o) noexcept : dir_(o.dir_), which_(o.which_) { o.dir_ = nullptr; }
    entry_list& operator=(entry_list&& o) noexcept;
    entry_list(const entry_list&) = delete;
    entry_list& operator=(const entry_list&) = delete;
    ~entry_list();
    // The next entry's name ("." and ".." included unless only processes
    // are listed), or nullptr at the end.
    const char* next();

  private:
    DIR* dir_ = nullptr;
    filter which_ = filter::all_but_self;
};

// A source of process records.
class source {
  public:
    virtual ~source() = default;
    // The process directory, as it is named in messages ("/proc" or the tree).
    virtual const std::string& dir() const = 0;
    // Opens the process directory for listing; err gets the errno on failure.
    // The live source lists only the process entries of /proc (not "self",
    // "sys" and the like); the tree source lists every entry but "self".
    virtual bool list(entry_list& out, int& err) const = 0;
    // Reads the psinfo record of entry `name` (a process ID or "self").
    virtual record_status read_psinfo(std::string_view name, psinfo_t& out) = 0;
    // Reads the lpsinfo file of entry `name` into buf like one read(2) of the
    // file: the header and then the entries, at most `size` bytes. `got`
    // receives the number of bytes stored; a result of exactly `size` means
    // the file may be longer.
    virtual record_status read_lpsinfo(std::string_view name, void* buf, size_t size,
                                       size_t& got) = 0;
};

// What a live source fills exactly.
enum class live_detail {
    exact,    // pr_dmodel from the executable's ELF header
    listing,  // pr_dmodel from the stack address: no fourth file per process
};

// Where the live source takes user and group IDs and the processor binding.
enum class live_ids {
    automatic,  // a pidfd (PIDFD_GET_INFO) where the kernel has it, else status
    status,     // always /proc/PID/status
};

// The parts of a live record that cost the live source extra work for each
// process. A caller that shows only some values may leave the others out;
// a part left out gets the value named here and must not be shown. The tree
// source always fills every part.
struct live_parts {
    // pr_euid, pr_egid: the owner of the /proc/PID directory, which the
    // kernel gives as the process's effective IDs. Left out: (uint32_t)-1.
    bool effective_ids = true;
    // pr_uid, pr_gid (and the effective IDs with them): a pidfd or status.
    // Left out: (uint32_t)-1.
    bool real_ids = true;
    // pr_rssize and pr_pctmem, exact (statm or status). Left out: from
    // stat's rss, the kernel's approximate sum.
    bool resident = true;
    // pr_psargs, pr_argc, pr_envp (cmdline). Left out: pr_psargs holds the
    // comm, pr_argc is 0 and pr_envp is pr_argv + one word.
    bool arguments = true;
    // pr_bindpro of the process and its LWPs (the affinity mask). Left out:
    // -1.
    bool binding = true;

    static live_parts all() { return {}; }
};

// The live Linux /proc source.
std::unique_ptr<source> open_live_source(live_detail detail = live_detail::exact,
                                         live_ids ids = live_ids::automatic,
                                         live_parts parts = live_parts::all());
// The tree source reading records below `dir`.
std::unique_ptr<source> open_tree_source(std::string dir);
// The tree source when PROCFS_TREE is set and not empty, else the live source.
std::unique_ptr<source> open_source(live_detail detail = live_detail::exact,
                                    live_parts parts = live_parts::all());

// Conveniences over open_source(): the psinfo record of one process, and its
// LWP records (the whole lpsinfo list, re-read while it keeps growing).
record_status read_psinfo(pid_t pid, psinfo_t& out);
record_status read_lwps(pid_t pid, std::vector<lwpsinfo_t>& out);
// The header of an lpsinfo image of `size` bytes; false when it is malformed
// (image shorter than a header, negative count, entry size below the record
// size, entries beyond the image).
bool lpsinfo_header(const void* buf, size_t size, prheader_t& head);
// The LWP records of an lpsinfo image of `size` bytes: empty when the header
// is malformed.
std::vector<lwpsinfo_t> lpsinfo_entries(const void* buf, size_t size);

}  // namespace procfs
