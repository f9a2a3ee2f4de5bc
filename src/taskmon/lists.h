// The bounded sorted lists of the report: processes (or LWPs), users, tasks, projects.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "taskmon/entries.h"
#include "taskmon/settings.h"

namespace taskmon {

inline constexpr int LIST_PROCESSES = 1;

// A user, task or project total.
struct agg_node {
    uint32_t uid = 0;
    int32_t taskid = 0, projid = 0;
    uint64_t count = 0, size = 0, rss = 0, time = 0;
    float cpu = 0, mem = 0;
    uint64_t key = 0;
};

// A row of a list: a process entry or a total.
struct member {
    uint64_t key;
    const entry* e;
    const agg_node* a;
};

// How an entry's key is computed.
enum class key_kind { cpu, cpu_microstate, time, size, rss, pri, total };

struct list_t {
    int type = 0;
    std::list<agg_node> nodes;  // the totals' chain (type != 1)
    size_t capacity = 0;        // N
    size_t count = 0;           // rows filled
    int order = -1;
    key_kind key = key_kind::cpu;
    std::vector<member> rows;  // N + 1 slots, the last a spare
};

// list_alloc: capacity N and N + 1 empty slots (nothing when N is 0).
void list_alloc(list_t& l, int n);
// list_free
void list_free(list_t& l);
// list_setkeyfunc: the type, the order and the key; a name other than cpu,
// time, size, rss and pri ends the program. Aggregate lists pass nullptr.
void list_setkeyfunc(const char* name, const settings& s, list_t& l, int type);
// The key of one process entry.
uint64_t entry_key(key_kind k, const entry& e);
// Compares keys by the list's order: 0, the order when a < b, else -order.
int list_compare(const list_t& l, uint64_t a, uint64_t b);
// list_sort: fills the rows from the members in chain order.
void list_sort(list_t& l, const std::vector<member>& chain);
// The totals' chain as members.
std::vector<member> total_members(const list_t& l);

// The sums of CPU and memory shares aggregated in this cycle.
struct agg_totals {
    float cpu = 0, mem = 0;
};
// Adds entry e (with key `key`) into the total list l; `lwps` is -L.
void aggregate(list_t& l, const entry& e, bool lwps, agg_totals& t);
// Empties a total list after it was printed.
void list_empty(list_t& l);
// A total's share as shown: scaled so that all add up to 100 when they exceed it.
float normalised(float v, float total);

}  // namespace taskmon
