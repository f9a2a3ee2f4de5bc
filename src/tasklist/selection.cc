// The selection rules and the terminal check.
#include "tasklist/selection.h"

#include <algorithm>
#include <cstring>

namespace tasklist {
namespace {

bool in(const std::vector<int32_t>& list, int32_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

bool in(const std::vector<name_entry>& list, uint32_t id) {
    for (const auto& e : list)
        if (e.id == id) return true;
    return false;
}

// Each list counts only while its option counter is set. -u compares the effective user ID and -U
// the real one.
bool list_match(const settings& s, const procfs::psinfo_t& ps) {
    return (s.p && in(s.pids, ps.pr_pid)) || (s.u && in(s.users, ps.pr_euid)) ||
           (s.U && in(s.rusers, ps.pr_uid)) || (s.G && in(s.groups, ps.pr_gid)) ||
           (s.g && in(s.pgids, ps.pr_pgid)) || (s.s && in(s.sids, ps.pr_sid));
}

}  // namespace

const char* select_process(const settings& s, const procfs::psinfo_t& ps, terminal_names& terms) {
    bool flag;
    bool leader = ps.pr_pid == ps.pr_sid;
    // This comes before the lists, so -p cannot bring back a session leader hidden by -d or -a.
    // start() clears both counters under -e.
    if (leader && (s.d || s.a)) return nullptr;
    // The flag is true when the process is chosen whatever its terminal, and false when the
    // terminal check below must still decide.
    if ((leader && s.e) || (!leader && (s.e || s.d)))
        flag = true;
    else if (list_match(s, ps))
        flag = true;
    else if (s.t || s.a)
        flag = false;
    else
        return nullptr;

    // The terminal check.
    if (ps.pr_nlwp == 0) return !s.t || flag ? "?" : nullptr;
    const char* name = terms.lookup(ps.pr_ttydev);
    if (s.a && name[0] == '?') return nullptr;
    if (s.t && !flag) {
        const term_entry* by_dev = nullptr;
        const term_entry* match = nullptr;
        for (const auto& t : s.terms) {
            if (t.name == name) {
                match = &t;
                break;
            }
            // The first item with the same device is only a fallback, since a later item may still
            // match by name. Items with device -1 cannot match this way.
            if (!by_dev && t.dev != -1 && static_cast<uint64_t>(t.dev) == ps.pr_ttydev) by_dev = &t;
        }
        if (!match && by_dev) {
            match = by_dev;
            name = by_dev->name.c_str();
        }
        if (!match) return nullptr;
        if (s.uid_filter != -1 && static_cast<int64_t>(ps.pr_euid) != s.uid_filter) return nullptr;
    }
    // The pointer belongs to the cache in terms or to an item of s.terms, so it stays usable only
    // while they do.
    return name;
}

}  // namespace tasklist
