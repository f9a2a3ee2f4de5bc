// The real-time dispatcher table as text: printing it and reading it back.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/priocntl/priocntl.h"

namespace rtsched {

using priocntl_layer::rt_dpent_t;

// What went wrong in a table file, as the full message (program name first, newline last).
using load_error = std::optional<std::string>;

// Writes the table of `n` entries to `out` with quanta in units of 1/res seconds.
// Returns an empty result, or the conversion failure's message.
load_error print_dptbl(FILE* out, const char* progname, const rt_dpent_t* table, int n,
                       unsigned long res, long hz);

// Reads a table file of `n` entries from `in` (named `path`) into the quanta of `table`,
// in clock ticks of `hz` per second.  Returns an empty result, or the message that says
// which line (or what) is wrong; a read error is reported as such, with the system's text.
load_error read_dptbl(FILE* in, const char* path, const char* progname, rt_dpent_t* table, int n,
                      long hz);

}  // namespace rtsched
