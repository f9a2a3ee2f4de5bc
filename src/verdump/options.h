// The command line: options into settings, and the usage message.
#pragma once

#include "verdump/report.h"
#include "verdump/settings.h"

namespace verdump {

// Parses the options of argv into `set` (getopt, its own messages off). On
// an unknown option or a missing argument writes the usage and help text to
// io.err and returns false; `optind_out` is the first operand otherwise.
bool parse_options(int argc, char** argv, settings& set, const sink& io, int& optind_out);

// Writes the usage line (and the help text when `with_help`).
void usage(const settings& set, const sink& io, bool with_help);

}  // namespace verdump
