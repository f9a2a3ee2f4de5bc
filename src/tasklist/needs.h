// Which parts of the live process records a run's selection and columns use.
#pragma once

#include "platform/procfs/procfs_source.h"
#include "tasklist/printer.h"
#include "tasklist/settings.h"

namespace tasklist {

// The record parts that the selection lists of `s` and the columns of `out`
// (the -o columns, else the standard format) read; the live source leaves
// the others out. Call it once the options and the default selection are
// settled.
procfs::live_parts needed_parts(const settings& s, const printer& out);

}  // namespace tasklist
