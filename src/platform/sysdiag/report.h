// Formats the diagnostics report of a machine.
#pragma once

#include <cstdio>

#include "platform/sysdiag/machine_info.h"

namespace sysdiag {

// Writes the report of `m` to `out`: the system line, operating system, memory
// and processors; with verbosity >= 1 also caches, PCI devices and firmware.
void write_report(std::FILE* out, const machine_info& m, int verbosity);

}  // namespace sysdiag
