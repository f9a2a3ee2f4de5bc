// Detaching with a report: the parent of a detached daemon stays until the child has
// started serving or failed, so that a start-up failure still reaches the caller's
// standard error and exit status.
#pragma once

namespace seatwatchd {

// Forks.  The parent waits for the child's report and exits: 0 once the child has
// started, 1 with the child's message on standard error when it failed (or ended
// without a word).  A failed fork prints "seatwatchd: cannot fork" with the system's
// reason and exits 1.  Returns in the child only, with the descriptor of the report
// (above descriptor 19, so that the child may close those).
int detach_with_report();

// Tells the waiting parent that the child serves, and closes the report.
void report_started(int report);

// Tells the waiting parent what failed, and closes the report.
void report_failure(int report, const char* message);

}  // namespace seatwatchd
