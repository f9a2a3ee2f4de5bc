// The process lister's run: start-up, default selection, header and scan.
#pragma once

namespace tasklist {

// Runs the process lister with its command line; returns the exit status (a failure when
// some of the listing could not be written).
int run(int argc, char** argv);

}  // namespace tasklist
