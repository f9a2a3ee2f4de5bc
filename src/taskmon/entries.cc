// The LWP table and the microstate arithmetic of one entry.
#include "taskmon/entries.h"

#include <algorithm>

namespace taskmon {

// Finds entries by process and LWP ID, and turns raw usage records into the percentages and counts
// of an entry. Process IDs that differ by a multiple of 4096 share a bucket, so lookups compare
// the IDs as well. The table holds iterators into a chain it does not own, so a node must be
// deleted before its iterator goes stale. compute_values measures against the marks left in the
// entry by the call before and then replaces them.
void lwp_table::lwpid_init() {
    for (auto& b : buckets_) b.clear();
}

void lwp_table::lwpid_add(int32_t pid, int32_t lwpid, entry_ref e) {
    auto& b = bucket(pid);
    // The new node goes to the front and starts inactive. No duplicate is looked for: if a pair is
    // added twice, lookups and lwpid_del meet the newer node first. The insertion moves the other
    // nodes, so pointers from lwpid_ref into this bucket become invalid.
    b.insert(b.begin(), node{pid, lwpid, false, e});
}

void lwp_table::lwpid_del(int32_t pid, int32_t lwpid) {
    auto& b = bucket(pid);
    auto it = std::find_if(b.begin(), b.end(),
                           [&](const node& n) { return n.pid == pid && n.lwpid == lwpid; });
    if (it != b.end()) b.erase(it);
}

const lwp_table::node* lwp_table::find(int32_t pid, int32_t lwpid) const {
    for (const node& n : bucket(pid))
        if (n.pid == pid && n.lwpid == lwpid) return &n;
    return nullptr;
}

entry_ref* lwp_table::lwpid_ref(int32_t pid, int32_t lwpid) {
    for (node& n : bucket(pid))
        if (n.pid == pid && n.lwpid == lwpid) return &n.e;
    return nullptr;
}

entry* lwp_table::lwpid_get(int32_t pid, int32_t lwpid) {
    entry_ref* r = lwpid_ref(pid, lwpid);
    // The first star gives the stored iterator, the second the entry. The entry lives in a
    // std::list, so this pointer outlasts changes to the table, until the entry itself is erased.
    return r ? &**r : nullptr;
}

bool lwp_table::lwpid_pidcheck(int32_t pid) const {
    for (const node& n : bucket(pid))
        if (n.pid == pid) return true;
    return false;
}

bool lwp_table::lwpid_is_active(int32_t pid, int32_t lwpid) const {
    const node* n = find(pid, lwpid);
    return n && n->active;
}

void lwp_table::lwpid_set_active(int32_t pid, int32_t lwpid) {
    for (node& n : bucket(pid))
        if (n.pid == pid && n.lwpid == lwpid) n.active = true;
}

namespace {

int64_t ns(const procfs::timestruc_t& t) {
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A later minus an earlier cumulative figure; Linux's sums over the live
// LWPs of a process can fall when one ends, and that counts as nothing.
int64_t since(const procfs::timestruc_t& now, const procfs::timestruc_t& before) {
    int64_t d = ns(now) - ns(before);
    return d > 0 ? d : 0;
}

uint64_t since(uint64_t now, uint64_t before) {
    // The figures are unsigned, so without the test a falling one would wrap to a huge count.
    return now > before ? now - before : 0;
}

}  // namespace

void compute_values(entry& e, const procfs::prusage_t& u, bool active, bool lwp_mode, int nlwp,
                    unsigned interval) {
    // On the first sample the marks are zero, so each difference below is the figure for the whole
    // life.
    usage_marks p = active ? e.prev : usage_marks{};
    int64_t period = active ? since(u.pr_tstamp, e.prev.tstamp) : since(u.pr_tstamp, u.pr_create);
    // Dividing the period by 100 here makes each later quotient a percentage. For a whole process
    // the period counts once per LWP: 10 s with 4 LWPs gives 4 * 10^8. A period too short to leave
    // a whole unit ends as 0 and takes the zero branches.
    int64_t scaled = lwp_mode ? period / 100 : period * nlwp / 100;
    auto part = [&](const procfs::timestruc_t& now, const procfs::timestruc_t& before) {
        return static_cast<float>(since(now, before));
    };
    float divisor;
    if (scaled == 0) {
        divisor = 1;
        e.pct[USR] = e.pct[SYS] = e.pct[SLP] = 0;
    } else {
        divisor = static_cast<float>(scaled);
        e.pct[USR] = part(u.pr_utime, p.utime) / divisor;
        e.pct[SYS] = part(u.pr_stime, p.stime) / divisor;
        e.pct[SLP] = part(u.pr_slptime, p.slptime) / divisor;
    }
    // Tests the bit, so both ACCT_ON and ACCT_WAS_ON pass and ACCT_FAILED alone does not.
    if (e.acct & ACCT_ON) {
        if (scaled == 0) {
            // No time has passed: the times are no share of anything.
            e.pct[TRP] = e.pct[TFL] = e.pct[DFL] = e.pct[LCK] = e.pct[LAT] = 0;
        } else {
            e.pct[TRP] = part(u.pr_ttime, p.ttime) / divisor;
            e.pct[TFL] = part(u.pr_tftime, p.tftime) / divisor;
            e.pct[DFL] = part(u.pr_dftime, p.dftime) / divisor;
            e.pct[LCK] = part(u.pr_ltime, p.ltime) / divisor;
            e.pct[LAT] = part(u.pr_wtime, p.wtime) / divisor;
        }
    }
    // The order must match the enum VCX, ICX, SCL, SIG, here and in the next array.
    const uint64_t totals[NCNT] = {u.pr_vctx, u.pr_ictx, u.pr_sysc, u.pr_sigs};
    const uint64_t before[NCNT] = {p.vctx, p.ictx, p.sysc, p.sigs};
    for (int i = 0; i < NCNT; ++i) {
        if (active) {
            e.cnt[i] = since(totals[i], before[i]);
        } else if (scaled == 0) {
            e.cnt[i] = 0;  // no life to average over
        } else {
            // Undoes the division by 100 and converts to seconds: 10^8 * 100 / 10^9 is 10. For a
            // whole process this includes the LWP factor.
            double life = static_cast<double>(divisor) * 100 / 1000000000;
            e.cnt[i] = static_cast<uint64_t>(interval * static_cast<double>(totals[i]) / life);
        }
    }
    // Filled by position, and neighbouring fields have the same type, so a swapped pair would
    // still compile. Keep the order of usage_marks. This comes last because the period above is
    // taken from the old time stamp.
    e.prev = usage_marks{u.pr_tstamp, u.pr_utime, u.pr_stime,   u.pr_ttime, u.pr_tftime,
                         u.pr_dftime, u.pr_ltime, u.pr_slptime, u.pr_wtime, u.pr_vctx,
                         u.pr_ictx,   u.pr_sysc,  u.pr_sigs};
}

}  // namespace taskmon
