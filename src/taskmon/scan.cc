// One sampling cycle: read each process's records, filter them, compute the values.
#include "taskmon/scan.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace taskmon {
namespace {

// The state letter of the report for a record's state code.
char report_state(char code) {
    switch (code) {
        case procfs::SRUN:
            return 'R';
        case procfs::SZOMB:
            return 'Z';
        case procfs::SSTOP:
            return 'T';
        case procfs::SIDL:
            return 'I';
        case procfs::SONPROC:
            return 'O';
        default:
            return 'S';
    }
}

// The accounting state of a process, with -m: find out whether accounting
// is on and switch it on when not.
void update_acct(monitor& m, procfs::proc_node& n) {
    if (n.acct & (ACCT_ON | ACCT_FAILED)) return;
    int32_t flags = 0;
    procfs::record_status st = m.sampler.read_status_flags(n, flags);
    if (!st) {
        // A process that could not be opened is not tried again while its node lasts; after any
        // other read error acct keeps its value and the next cycle asks again.
        if (st.at_open) n.acct = ACCT_FAILED;
        return;
    }
    n.acct = (flags & procfs::PR_MSACCT) ? ACCT_WAS_ON : 0;
    if (n.acct & ACCT_ON) return;
    const int64_t msg[2] = {procfs::PCSET, procfs::PR_MSACCT};
    n.acct = m.sampler.write_ctl(n.pid, msg) ? ACCT_ON : ACCT_FAILED;
}

void sample_values(monitor& m, const settings& s, entry& e, const procfs::prusage_t& u, int32_t pid,
                   int32_t lwpid, int nlwp) {
    // The active mark is read before it is set, so compute_values can tell an LWP's first sample
    // from a later one.
    bool active = m.lwps.lwpid_is_active(pid, lwpid);
    compute_values(e, u, active, s.lwps, nlwp, s.interval);
    m.lwps.lwpid_set_active(pid, lwpid);
}

// Takes one process through the cycle. A return before find_or_add leaves its entries with seen
// false, so end_of_cycle drops them; that is how a process that exits or stops matching a filter
// leaves the list.
void scan_one(monitor& m, const settings& s, int32_t pid) {
    procfs::proc_node& n = m.sampler.fds_get(pid);
    procfs::psinfo_t ps;
    if (procfs::record_status st = m.sampler.read_psinfo(n, ps); !st) {
        // Only a shortage of descriptors is remembered: run_cycles ends the program for it when no
        // process at all was read. Other failures, such as a process that has gone, just skip the
        // process.
        if (st.error == EMFILE || st.error == ENFILE) m.fd_shortage = st.error;
        return;
    }
    if (!s.ruids.has_uid(ps.pr_uid) || !s.euids.has_uid(ps.pr_euid) ||
        !s.projects_list.has_element(ps.pr_projid) || !s.tasks_list.has_element(ps.pr_taskid))
        return;
    bool several = s.lwps && ps.pr_nlwp > 1;
    if (several) {
        if (!m.sampler.read_lpsinfo(n, m.lwpbuf)) return;
        for (procfs::lwpsinfo_t& l : m.lwpbuf) {
            if (!s.cpus.has_element(l.pr_onpro) || !s.psets.has_element(l.pr_bindpset)) continue;
            entry& e = find_or_add(m, pid, l.pr_lwpid);
            e.seen = true;
            // The copy stops where pr_lwp begins: the rows share the process's fields, but each
            // carries its own LWP record.
            std::memcpy(&e.ps, &ps, offsetof(procfs::psinfo_t, pr_lwp));
            e.ps.pr_lwp = l;
            e.ps.pr_lwp.pr_sname = report_state(l.pr_state);
        }
    } else {
        if (!s.cpus.has_element(ps.pr_lwp.pr_onpro) || !s.psets.has_element(ps.pr_lwp.pr_bindpset))
            return;
        entry& e = find_or_add(m, pid, ps.pr_lwp.pr_lwpid);
        e.seen = true;
        e.ps = ps;
        // This row stands for the whole process, so the process's CPU share replaces that of the
        // one LWP in psinfo.
        e.ps.pr_lwp.pr_pctcpu = ps.pr_pctcpu;
        e.ps.pr_lwp.pr_sname = report_state(ps.pr_lwp.pr_state);
    }
    if (s.kind == report_kind::microstate) {
        if (several) {
            if (!m.sampler.read_lusage(n, m.usagebuf)) return;
            // The accounting state is copied to each entry below because remove_all goes by the
            // entries when it switches accounting off.
            if (s.msacct) update_acct(m, n);
            for (size_t i = 1; i < m.usagebuf.size(); ++i) {
                const procfs::prusage_t& u = m.usagebuf[i];
                entry* e = m.lwps.lwpid_get(pid, u.pr_lwpid);
                // There is no entry for an LWP that the cpus or psets filter passed over, or that
                // appeared after the lwpsinfo read.
                if (!e) continue;
                e->acct = n.acct;
                sample_values(m, s, *e, u, pid, u.pr_lwpid, ps.pr_nlwp);
            }
        } else {
            procfs::prusage_t u;
            if (!m.sampler.read_usage(n, u)) return;
            entry* e = m.lwps.lwpid_get(pid, ps.pr_lwp.pr_lwpid);
            if (!e) return;
            if (s.msacct) update_acct(m, n);
            e->acct = n.acct;
            sample_values(m, s, *e, u, pid, ps.pr_lwp.pr_lwpid, ps.pr_nlwp);
        }
    }
    ++m.nproc;
    m.nlwp += ps.pr_nlwp;
}

}  // namespace

void list_pids(DIR* dir, std::vector<int32_t>& out) {
    out.clear();
    ::rewinddir(dir);
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.' || d->d_name[0] < '0' || d->d_name[0] > '9') continue;
        int64_t v = 0;
        const char* c = d->d_name;
        // Stopping once v passes 0x7fffffff keeps the int64_t from overflowing however long the
        // name is. "2147483648" is read to its end and fails on the value; "12a" stops at the
        // letter and fails on the terminator.
        for (; *c >= '0' && *c <= '9' && v <= 0x7fffffff; ++c) v = v * 10 + (*c - '0');
        if (*c != '\0' || v > 0x7fffffff) continue;
        out.push_back(static_cast<int32_t>(v));
    }
}

entry& find_or_add(monitor& m, int32_t pid, int32_t lwpid) {
    if (entry* e = m.lwps.lwpid_get(pid, lwpid)) return *e;
    m.entries.emplace_back();
    entry_ref r = std::prev(m.entries.end());
    // The table keeps the entry's position in the chain, so code that erases an entry must also
    // call lwpid_del, as end_of_cycle does.
    m.lwps.lwpid_add(pid, lwpid, r);
    return *r;
}

void scan(monitor& m, const settings& s, const std::vector<int32_t>& pids) {
    m.nproc = m.nlwp = 0;
    m.fd_shortage = 0;
    m.totals = agg_totals{};
    for (int32_t pid : pids) {
        if (pid == 0 || pid == 2 || pid == 3) continue;
        if (!s.pids.has_element(pid)) continue;
        scan_one(m, s, pid);
    }
}

void end_of_cycle(monitor& m, const settings& s) {
    // One total list at most is filled per cycle: users win over tasks and tasks over projects, as
    // in settings::total_type.
    list_t* total = s.users ? &m.ulist : s.tasks ? &m.tlist : s.projects ? &m.jlist : nullptr;
    for (auto it = m.entries.begin(); it != m.entries.end();) {
        entry& e = *it;
        int32_t pid = e.ps.pr_pid, lwpid = e.ps.pr_lwp.pr_lwpid;
        if (!e.seen) {
            m.lwps.lwpid_del(pid, lwpid);
            // The sampler's node belongs to the process, not the LWP, so it goes only when no LWP
            // of the process is left in the table; the deletion above has to come first.
            if (!m.lwps.lwpid_pidcheck(pid)) m.sampler.fds_rm(pid);
            it = m.entries.erase(it);
            continue;
        }
        e.key = entry_key(m.plist.key == key_kind::total ? key_kind::cpu : m.plist.key, e);
        if (total) aggregate(*total, e, s.lwps, m.totals);
        // Reset for the next scan, which must mark the entry again to keep it.
        e.seen = false;
        ++it;
    }
    m.sampler.end_cycle();
}

void remove_all(monitor& m) {
    m.sampler.cache().fd_closeall();
    for (const entry& e : m.entries) {
        if ((e.acct & ACCT_ON) && !(e.acct & 2)) {
            const int64_t msg[2] = {procfs::PCUNSET, procfs::PR_MSACCT};
            m.sampler.write_lwpctl(e.ps.pr_pid, e.ps.pr_lwp.pr_lwpid, msg);
        }
    }
    m.entries.clear();
    m.lwps.lwpid_init();
    m.sampler.clear();
}

}  // namespace taskmon
