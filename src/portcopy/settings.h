// The write time-out of a printer from its speed and its characters-per-second caps.
#pragma once

namespace portcopy {

// Characters per second: line speed / 10, capped by the terminfo "cps" (-1: none) and by
// the command-line number (negative: none).
long chars_per_second(long line_speed, int cps, long arg_cps);

// Seconds allowed for writing one 1024-byte block at `cps`: twice its time, rounded;
// 0 (no time-out) when cps is 0.
unsigned write_timeout(long cps);

}  // namespace portcopy
