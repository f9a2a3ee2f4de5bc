// Which processes the lister shows, and under which terminal name.
#pragma once

#include "platform/procfs/procfs_records.h"
#include "tasklist/settings.h"
#include "tasklist/terminal_names.h"

namespace tasklist {

// Decides whether the process of `ps` is shown; when it is, returns the
// terminal name to print (from `terms` or the command line), else nullptr.
const char* select_process(const settings& s, const procfs::psinfo_t& ps, terminal_names& terms);

}  // namespace tasklist
