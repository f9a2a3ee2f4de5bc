// The monitor's settings, filter lists and signal flags.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "taskmon/id_lists.h"

namespace taskmon {

// What the process list shows.
enum class report_kind {
    none,        // no process list (-t)
    normal,      // size, state, priority, time and CPU share
    microstate,  // time by state and per-interval counts (-v, -m)
};

// Which totals are shown.
inline constexpr int TOTAL_USERS = 2;
inline constexpr int TOTAL_TASKS = 4;
inline constexpr int TOTAL_PROJECTS = 8;

struct settings {
    report_kind kind = report_kind::normal;
    bool lwps = false;         // -L: one row per LWP
    bool users = false;        // -a or -t: user totals
    bool total_under = false;  // -a, -T or -J: a total list under the process list
    bool users_alone = false;  // -t given
    bool tasks = false;        // -T
    bool projects = false;     // -J
    bool realtime = false;     // -R
    bool msacct = false;       // -m: turn microstate accounting on
    bool screen = true;        // redraw in place on the terminal
    bool window_sized = true;  // rows from the window size
    bool use_home = true;      // the home capability moves to the top
    bool interactive = false;  // standard input and output are terminals
    int proc_rows = 15;
    int total_rows = 5;
    unsigned interval = 5;  // seconds
    long count = -1;        // reports left; -1 is unlimited
    std::string key;        // -s or -S; "cpu" when empty
    int order = -1;         // -1 descending, +1 ascending

    // Filters.
    id_list pids, cpus, psets, projects_list, tasks_list;
    uid_list euids, ruids;

    // The one total list that is shown, or 0.
    int total_type() const {
        if (users) return TOTAL_USERS;
        if (tasks) return TOTAL_TASKS;
        if (projects) return TOTAL_PROJECTS;
        return 0;
    }
};

// Set by the signal handler, examined by the main loop.
extern volatile sig_atomic_t sig_winch, sig_tstp, sig_quit;

}  // namespace taskmon
