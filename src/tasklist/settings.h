// The option state of one run of the process lister.
#pragma once

#include <cstdint>
#include <vector>

#include "tasklist/lists.h"

namespace tasklist {

struct settings {
    // Option counters.
    int e = 0, a = 0, d = 0, f = 0, l = 0, j = 0, c = 0, y = 0, L = 0, P = 0;
    // List options given (-t -p -g -s -u -U -G).
    int t = 0, p = 0, g = 0, s = 0, u = 0, U = 0, G = 0;
    // Bad option letters, unknown -o names and operands; invalid numeric items.
    int errors = 0, invalid_items = 0;

    std::vector<int32_t> pids, pgids, sids;
    std::vector<name_entry> users;   // -u: effective user
    std::vector<name_entry> rusers;  // -U: real user
    std::vector<name_entry> groups;  // -G: real group
    std::vector<term_entry> terms;   // -t and the own terminal

    // The invoking real user ID when the default selection is in force, else -1.
    int64_t uid_filter = -1;
};

}  // namespace tasklist
