// Keys, top-N filling and the user, task and project totals.
#include "taskmon/lists.h"

#include <cstring>

#include "taskmon/messages.h"

namespace taskmon {
namespace {

// Picks sort keys, keeps the best N members in order and adds entries up by user, task or project.
// list_setkeyfunc and list_alloc must come before list_sort, which yields no rows at capacity 0.
// aggregate sums the keys already stored in the entries into nodes, and total_members makes these
// nodes sortable like other members. Those members point into the list's own nodes, so they must
// not be used after list_empty.
constexpr float PCT_UNIT = 1.0f / 32768;  // 2^-15: 0x8000 is 100 %

}  // namespace

void list_alloc(list_t& l, int n) {
    if (n <= 0) return;
    l.capacity = static_cast<size_t>(n);
    // One row more than the capacity: list_sort shifts the last row there when a full list takes a
    // new member.
    l.rows.assign(l.capacity + 1, member{0, nullptr, nullptr});
    l.count = 0;
}

void list_free(list_t& l) {
    l.rows.clear();
    l.rows.shrink_to_fit();
    l.capacity = 0;
    l.count = 0;
}

void list_setkeyfunc(const char* name, const settings& s, list_t& l, int type) {
    l.type = type;
    l.order = s.order;
    if (!name) {
        l.key = key_kind::total;
        return;
    }
    if (std::strcmp(name, "cpu") == 0)
        l.key = s.kind == report_kind::microstate ? key_kind::cpu_microstate : key_kind::cpu;
    else if (std::strcmp(name, "time") == 0)
        l.key = key_kind::time;
    else if (std::strcmp(name, "size") == 0)
        l.key = key_kind::size;
    else if (std::strcmp(name, "rss") == 0)
        l.key = key_kind::rss;
    else if (std::strcmp(name, "pri") == 0)
        l.key = key_kind::pri;
    else
        Die("invalid sort key -- %s\n", name);
}

uint64_t entry_key(key_kind k, const entry& e) {
    switch (k) {
        case key_kind::cpu_microstate:
            // The factor keeps three decimals in a whole number, so 12.5 % becomes 12500 and close
            // shares still differ.
            return static_cast<uint64_t>((0 + e.pct[USR] + e.pct[SYS]) * 1000);
        case key_kind::cpu: {
            // Gives the same scale as the microstate key: 0x0800 is 2048, and 2048 * 1000 / 32768
            // * 100 is 6250, or 6.25 %.
            float share = static_cast<float>(static_cast<uint32_t>(e.ps.pr_lwp.pr_pctcpu) * 1000);
            return static_cast<uint64_t>(share * PCT_UNIT * 100);
        }
        case key_kind::time:
            return static_cast<uint64_t>(e.ps.pr_lwp.pr_time.tv_sec);
        case key_kind::size:
            return e.ps.pr_size;
        case key_kind::rss:
            return e.ps.pr_rssize;
        case key_kind::pri:
            return static_cast<uint64_t>(static_cast<int64_t>(e.ps.pr_lwp.pr_pri));
        case key_kind::total:
            break;
    }
    return e.key;
}

int list_compare(const list_t& l, uint64_t a, uint64_t b) {
    if (a == b) return 0;
    // A positive result means that a ranks ahead of b. With order -1, 3 against 5 gives -1, so the
    // larger key comes first; with order 1 it gives 1.
    return a < b ? l.order : -l.order;
}

void list_sort(list_t& l, const std::vector<member>& chain) {
    size_t n = l.capacity;
    l.count = 0;
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) l.rows[i] = member{0, nullptr, nullptr};
    for (const member& m : chain) {
        // Once the list is full, a member must beat the last row to get in; an equal key is
        // dropped.
        if (l.count == n && list_compare(l, l.rows[n - 1].key, m.key) >= 0) continue;
        size_t i = 0;
        while (i < l.count && list_compare(l, m.key, l.rows[i].key) < 0) ++i;
        if (i == l.count) {
            if (l.count + 1 <= n) l.rows[l.count++] = m;
            continue;
        }
        // Move the rows from i down one slot; the last may go to the spare.
        size_t last = l.count < n ? l.count : n;
        // Runs from the end so that no row is overwritten before it is moved. In a full list of
        // two with keys 2 and 1, a new 3 sends 1 to the spare and 2 to the second row, and the
        // count stays 2.
        for (size_t j = last; j > i; --j) l.rows[j] = l.rows[j - 1];
        l.rows[i] = m;
        if (l.count < n) ++l.count;
    }
}

std::vector<member> total_members(const list_t& l) {
    std::vector<member> out;
    out.reserve(l.nodes.size());
    for (const agg_node& a : l.nodes) out.push_back(member{a.key, nullptr, &a});
    return out;
}

void aggregate(list_t& l, const entry& e, bool lwps, agg_totals& t) {
    const procfs::psinfo_t& ps = e.ps;
    float cpu = ps.pr_lwp.pr_pctcpu * PCT_UNIT * 100;
    float mem = ps.pr_pctmem * PCT_UNIT * 100;
    // Per LWP the LWP's own time is added; the process time would be counted again for each of its
    // LWPs.
    uint64_t secs = static_cast<uint64_t>(lwps ? ps.pr_lwp.pr_time.tv_sec : ps.pr_time.tv_sec);
    agg_node* node = nullptr;
    for (agg_node& a : l.nodes) {
        // A type that is neither users nor tasks groups by project.
        bool match = l.type == TOTAL_USERS   ? a.uid == ps.pr_uid
                     : l.type == TOTAL_TASKS ? a.taskid == ps.pr_taskid
                                             : a.projid == ps.pr_projid;
        if (match) {
            node = &a;
            break;
        }
    }
    if (node) {
        ++node->count;
        // The node keeps the task and project of the entry added last, so in a user total these
        // two describe one entry, not the group.
        node->taskid = ps.pr_taskid;
        node->projid = ps.pr_projid;
        node->size += ps.pr_size;
        node->rss += ps.pr_rssize;
        node->cpu += cpu;
        node->mem += mem;
        node->key += e.key;
        node->time += secs;
    } else {
        agg_node a;
        a.uid = ps.pr_uid;
        a.taskid = ps.pr_taskid;
        a.projid = ps.pr_projid;
        a.count = 1;
        a.size = ps.pr_size;
        a.rss = ps.pr_rssize;
        a.cpu = cpu;
        a.mem = mem;
        a.key = e.key;
        a.time = secs;
        l.nodes.push_back(a);
    }
    // Added once per entry, whichever branch was taken; normalised needs this sum over all nodes.
    t.cpu += cpu;
    t.mem += mem;
}

void list_empty(list_t& l) {
    l.nodes.clear();
}

float normalised(float v, float total) {
    // Scales the shares down to add up to 100: 200 of 300 becomes 66.7. Smaller totals are left
    // alone, which also keeps a total of 0 out of the division.
    return total >= 100 ? v * 100 / total : v;
}

}  // namespace taskmon
