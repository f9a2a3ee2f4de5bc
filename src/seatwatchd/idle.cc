// Idle times from device access times.
#include "idle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace seatwatchd {

// Turns the last access time of a device file into minutes, for a terminal line or for the
// console's two input devices. A line's result is the minimum of its own time and, where it
// applies, the console's. Failures need no special case there, because idle_unknown is never
// smaller than a measured time.
unsigned idle_of_path(const std::string& path, time_t now) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return idle_unknown;
    // An access time so far back that the minutes would not fit counts as unknown.
    constexpr time_t max_seconds = time_t(idle_unknown) * 60;
    if (st.st_atime < now - max_seconds) return idle_unknown;
    // Adding half a minute before dividing rounds to nearest: 89 s gives 119 / 60 = 1, and 90 s
    // gives 2.
    time_t idle = (now - st.st_atime + 30) / 60;
    return idle < 0 ? 0 : unsigned(idle);
}

unsigned findidle(const settings& s, const char* line, size_t length, time_t now) {
    std::string path = s.device_prefix;
    path.append(line, strnlen(line, length));
    return idle_of_path(path, now);
}

unsigned console_idle(const settings& s, time_t now) {
    return std::min(idle_of_path(s.console_devices[0], now),
                    idle_of_path(s.console_devices[1], now));
}

unsigned line_idle(const settings& s, const char* line, size_t length, time_t now) {
    unsigned idle = findidle(s, line, length, now);
    const std::string& console = s.console_line;
    // The length test comes first so that memcmp stays inside the line; longer names that begin
    // with the console line match too.
    if (strnlen(line, length) >= console.size() &&
        std::memcmp(line, console.data(), console.size()) == 0)
        idle = std::min(idle, console_idle(s, now));
    return idle;
}

}  // namespace seatwatchd
