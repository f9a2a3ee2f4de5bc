// The sampling of one cycle: the /proc scan and the end-of-cycle pass.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/procfs/procfs_sampler.h"
#include "taskmon/entries.h"
#include "taskmon/lists.h"
#include "taskmon/settings.h"

namespace taskmon {

// What the monitor keeps from cycle to cycle.
struct monitor {
    explicit monitor(size_t fd_limit) : sampler(fd_limit) {}
    procfs::sampler sampler;
    entry_chain entries;
    lwp_table lwps;
    // The cycle totals.
    int nproc = 0, nlwp = 0;
    // EMFILE or ENFILE when a process of this cycle could not be read for
    // want of descriptors, else 0.
    int fd_shortage = 0;
    agg_totals totals;
    list_t plist, ulist, tlist, jlist;
    // Buffers reused from cycle to cycle.
    std::vector<procfs::lwpsinfo_t> lwpbuf;
    std::vector<procfs::prusage_t> usagebuf;
};

// The scan of one cycle over the process IDs of `dir` (a /proc listing).
void scan(monitor& m, const settings& s, const std::vector<int32_t>& pids);
// The end-of-cycle pass: drops entries not seen, computes keys, aggregates.
void end_of_cycle(monitor& m, const settings& s);
// The entry of (pid, lwpid), created at the tail when missing.
entry& find_or_add(monitor& m, int32_t pid, int32_t lwpid);
// Removes every entry, switching accounting off where this program turned it on.
void remove_all(monitor& m);

// The process IDs of a /proc directory stream, in directory order.
void list_pids(DIR* dir, std::vector<int32_t>& out);

}  // namespace taskmon
