// The monitor's entries (one per process, or per LWP) and the LWP table that finds them.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "platform/procfs/procfs_records.h"
#include "platform/procfs/procfs_usage.h"

namespace taskmon {

// Percentages and counts of the microstate report.
enum { USR, SYS, TRP, TFL, DFL, LCK, SLP, LAT, NPCT };
enum { VCX, ICX, SCL, SIG, NCNT };

// Accounting state: bit 0 on, value 3 already on when first examined,
// value 1 switched on by this program, bit 2 switching it on failed.
inline constexpr int ACCT_ON = 1;
inline constexpr int ACCT_WAS_ON = 3;
inline constexpr int ACCT_FAILED = 4;

// What the next sample needs of a usage record: its time stamp and the
// cumulative figures the report takes differences of (a whole record is
// 504 bytes; an entry of each of tens of thousands of processes keeps this).
struct usage_marks {
    procfs::timestruc_t tstamp{}, utime{}, stime{}, ttime{}, tftime{}, dftime{}, ltime{}, slptime{},
        wtime{};
    uint64_t vctx = 0, ictx = 0, sysc = 0, sigs = 0;
};

struct entry {
    procfs::psinfo_t ps{};
    usage_marks prev{};  // of the previous usage record
    uint64_t key = 0;
    int acct = 0;
    bool seen = false;
    float pct[NPCT] = {};
    uint64_t cnt[NCNT] = {};
};

using entry_chain = std::list<entry>;
using entry_ref = entry_chain::iterator;

// The LWP table: 4096 buckets by process ID; each node {pid, lwpid, active, entry}.
class lwp_table {
  public:
    // lwpid_add
    void lwpid_add(int32_t pid, int32_t lwpid, entry_ref e);
    // lwpid_del
    void lwpid_del(int32_t pid, int32_t lwpid);
    // lwpid_get: the entry, or nullptr.
    entry* lwpid_get(int32_t pid, int32_t lwpid);
    entry_ref* lwpid_ref(int32_t pid, int32_t lwpid);
    // lwpid_pidcheck: true when any node of the process remains.
    bool lwpid_pidcheck(int32_t pid) const;
    bool lwpid_is_active(int32_t pid, int32_t lwpid) const;
    void lwpid_set_active(int32_t pid, int32_t lwpid);
    // lwpid_init
    void lwpid_init();

  private:
    struct node {
        int32_t pid, lwpid;
        bool active;
        entry_ref e;
    };
    static constexpr size_t BUCKETS = 4096;
    std::vector<node>& bucket(int32_t pid) {
        return buckets_[static_cast<uint32_t>(pid) % BUCKETS];
    }
    const std::vector<node>& bucket(int32_t pid) const {
        return buckets_[static_cast<uint32_t>(pid) % BUCKETS];
    }
    const node* find(int32_t pid, int32_t lwpid) const;
    std::array<std::vector<node>, BUCKETS> buckets_;
};

// The microstate values of entry e from its new usage record u (Part of the
// scan): `active` whether e was sampled before, `lwp_mode` -L, `nlwp` the
// process's LWP count, `interval` the seconds between reports. Stores u as
// the entry's previous record.
void compute_values(entry& e, const procfs::prusage_t& u, bool active, bool lwp_mode, int nlwp,
                    unsigned interval);

}  // namespace taskmon
