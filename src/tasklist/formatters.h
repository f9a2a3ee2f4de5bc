// Value formatters of the process lister: percentages, durations, start times and text fitting.
#pragma once

#include <ctime>
#include <string>

#include "platform/procfs/procfs_records.h"

namespace tasklist {

// A current-time value taken from the clock at its first use and kept.
class time_cache {
  public:
    time_t now();

  private:
    time_t now_ = -1;
};

// Seconds of a time value rounded to whole seconds (nanoseconds above
// 500000000 add one second).
long rounded_seconds(const procfs::timestruc_t& t);

// A 16-bit binary fraction (0x8000 is 100 %) as "%*u.%u" with the integer
// part in width - 2 positions (at least 2).
std::string format_percent(unsigned fraction, int width);

// Seconds as [[days-]hh:]mm:ss: "1-02:03:04", "01:05:00", "0:05", "12:34".
std::string format_duration(long seconds);

// A start time: the time of day when it lies at most a day before `now`,
// else the date in `month_form` ("%b %d" or "%b_%d"), kept to 7 characters.
std::string format_start(const procfs::timestruc_t& start, time_t now, const char* month_form);

// The number of bytes of `s` (at most `byte_limit`) whose characters fit in
// `columns` display columns; 8 when a character cannot be converted or has
// no width.
int fit_width(const char* s, int byte_limit, int columns);

// Cleans an argument area of `size` bytes in place: terminates it at its last
// byte and removes every character that is not printable.
void clean_args(char* area, size_t size);

}  // namespace tasklist
