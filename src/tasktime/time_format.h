// Time values of the tasktime report: arithmetic and the report's line format.
#pragma once

#include <string>

#include "platform/procfs/procfs_records.h"

namespace tasktime {

using procfs::timestruc_t;

// a - b, borrowing a second when the nanoseconds go negative.
timestruc_t time_sub(timestruc_t a, timestruc_t b);
// a + b, carrying a second when the nanoseconds reach one second.
timestruc_t time_add(timestruc_t a, timestruc_t b);
// Whole seconds as "h:mm:ss", "m:ss" or "s".
std::string format_seconds(long seconds);
// One report line: label padded to four, the seconds right-aligned in eight,
// a point and the milliseconds.
std::string format_line(const char* label, timestruc_t t);

}  // namespace tasktime
