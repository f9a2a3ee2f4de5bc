// Printing the lists of one report: headers, rows and the Total line.
#pragma once

#include "taskmon/lists.h"
#include "taskmon/scan.h"
#include "taskmon/settings.h"
#include "taskmon/terminal.h"

namespace taskmon {

// Prints list l (already sorted) as the report's process list or total list.
void print_list(const monitor& m, const settings& s, const terminal& t, const list_t& l);
// The load averages: those of the listed processor sets, else the system's.
void load_averages(const settings& s, double (&avg)[3]);

}  // namespace taskmon
