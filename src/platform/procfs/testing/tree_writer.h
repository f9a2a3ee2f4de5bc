// Writes record trees for the tree source: one directory per process with psinfo and lpsinfo.
#pragma once

#include <string>
#include <vector>

#include "platform/procfs/procfs_records.h"

namespace procfs {

// Writes <dir>/<entry>/psinfo and, when lwps is not empty or the process has
// LWPs, <dir>/<entry>/lpsinfo (header, then the LWPs padded to entsize
// bytes; entsize 0 means sizeof(lwpsinfo_t)). The entry is the process ID
// unless `entry` names another ("self"). Returns 0 or an errno value.
int write_tree_process(const std::string& dir, const psinfo_t& ps,
                       const std::vector<lwpsinfo_t>& lwps, const std::string& entry = {},
                       size_t entsize = 0);

// A psinfo record with the usual values of a live sleeping process, for tests
// to adjust: one LWP in state 'S', class "TS", nice 20, no terminal, no
// processor binding.
psinfo_t sample_psinfo(int pid);

}  // namespace procfs
