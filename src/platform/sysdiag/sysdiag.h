// The platform diagnostics library's entry point.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Prints the machine's diagnostic report on standard output.
//   verbosity: 0 for the basic report; 1 or more adds caches, buses and firmware.
//   progname:  the calling program's name, used in messages on standard error.
//   log:       1 to send the problems found to syslog as well.
//   print:     0 to gather and check only, printing no report.
// Returns 0, or 1 when the basic facts (processors, memory) cannot be read.
int sysdiag_prominfo(int verbosity, const char* progname, int log, int print);

#ifdef __cplusplus
}
#endif
