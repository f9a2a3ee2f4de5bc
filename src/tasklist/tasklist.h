// The process lister's run: start-up, default selection, header and scan.
#pragma once

namespace tasklist {

// Runs the process lister with its command line; returns the exit status.
int run(int argc, char** argv);

}  // namespace tasklist
