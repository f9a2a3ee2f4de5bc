// The walk over the process directory: read, select and print each process or LWP.
#pragma once

#include "platform/procfs/procfs_source.h"
#include "tasklist/printer.h"
#include "tasklist/selection.h"
#include "tasklist/settings.h"

namespace tasklist {

// Scans every entry of `src`, printing the selected processes (one line per
// LWP with -L). Returns the exit status: 0 when a line was printed, else 1;
// 1 also when the directory cannot be opened (after its message).
int scan(procfs::source& src, const settings& s, printer& out);

}  // namespace tasklist
