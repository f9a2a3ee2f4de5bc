// The command line of the process lister: options, lists and the usage message.
#pragma once

#include "tasklist/printer.h"
#include "tasklist/settings.h"

namespace tasklist {

// Parses the options into `s` and the printer's format switches and
// columns, printing the messages of bad items as they are met. Returns
// false when the usage must be printed (bad option, unknown -o name,
// operand, invalid numeric item).
bool parse_command_line(int argc, char** argv, settings& s, printer& out);

// Prints the usage message to standard error.
void usage();

// Resolves the user and group lists to numeric IDs, printing one message per
// unknown name and removing it; false when any name was unknown.
bool resolve_names(settings& s);

}  // namespace tasklist
