// How the tools built on the layer end their run.
#pragma once

namespace grip_tool {

// A count of failures as an exit status: it stops at 255 rather than wrap.
int count_status(long count);

// Flushes standard output, keeping the reason of the first failure.
void flush_output();

// Flushes standard output. When some of it could not be written: "PROG:
// write error: REASON\n" on standard error and 1; otherwise `status`.
int end_output(const char* prog, int status);

}  // namespace grip_tool
