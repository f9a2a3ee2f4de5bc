// Idle times of terminal lines, in whole minutes rounded to nearest, from the last
// access times of their device files.
#pragma once

#include <ctime>
#include <string>

#include "settings.h"

namespace seatwatchd {

// The idle time reported for a device that cannot be examined.
inline constexpr unsigned idle_unknown = 2147483647;

// Minutes since `path` was last accessed, rounded to nearest; 0 for an access time in
// the future, idle_unknown when stat fails.
unsigned idle_of_path(const std::string& path, time_t now);

// The idle time of `line` (at most its first `length` characters) under the device
// directory.
unsigned findidle(const settings& s, const char* line, size_t length, time_t now);

// The smaller idle time of the two console input devices.
unsigned console_idle(const settings& s, time_t now);

// The idle time reported for a login line: its own, or on a console line the smaller
// of its own and the console's.
unsigned line_idle(const settings& s, const char* line, size_t length, time_t now);

}  // namespace seatwatchd
