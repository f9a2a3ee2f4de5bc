// Idle times from device access times.
#include "seatwatchd/idle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace seatwatchd {

namespace {

unsigned idle_of_atime(time_t atime, time_t now) {
    // An access time so far back that the minutes would not fit counts as unknown.
    constexpr time_t max_seconds = time_t(idle_unknown) * 60;
    if (atime < now - max_seconds) return idle_unknown;
    // Adding half a minute before the division rounds to nearest: 89 seconds give 119 / 60 = 1, 90
    // give 120 / 60 = 2. An access time 600 seconds ahead gives -9, which the next line turns into
    // 0.
    time_t idle = (now - atime + 30) / 60;
    return idle < 0 ? 0 : unsigned(idle);
}

unsigned idle_through(const std::string& path, time_t now, device_times* times) {
    return times ? times->idle_of(path, now) : idle_of_path(path, now);
}

}  // namespace

unsigned idle_of_path(const std::string& path, time_t now) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return idle_unknown;
    return idle_of_atime(st.st_atime, now);
}

unsigned device_times::idle_of(const std::string& path, time_t now) {
    time_t second = time(nullptr);
    // Readings expire by the wall clock, not by the caller's `now`, which only enters the
    // subtraction. Clearing them all also keeps the map to the paths asked for within one second.
    if (second != second_) {
        readings_.clear();
        second_ = second;
    }
    // A path seen first gets an empty reading to fill below. A failed stat is remembered too, so a
    // missing device is not looked for again until the next second.
    auto [at, fresh] = readings_.try_emplace(path);
    reading& r = at->second;
    if (fresh) {
        struct stat st;
        r.known = stat(path.c_str(), &st) == 0;
        r.atime = st.st_atime;
    }
    return r.known ? idle_of_atime(r.atime, now) : idle_unknown;
}

unsigned findidle(const settings& s, const char* line, size_t length, time_t now,
                  device_times* times) {
    // The prefix is joined as it stands, so it has to bring its own trailing slash. The line may
    // fill its field without a terminator, hence the bounded length.
    std::string path = s.device_prefix;
    path.append(line, strnlen(line, length));
    return idle_through(path, now, times);
}

// idle_unknown is the largest value either lookup returns, so a device that can be examined wins
// over one that cannot, and the result is unknown only when both are.
unsigned console_idle(const settings& s, time_t now, device_times* times) {
    return std::min(idle_through(s.console_devices[0], now, times),
                    idle_through(s.console_devices[1], now, times));
}

unsigned line_idle(const settings& s, const char* line, size_t length, time_t now,
                   device_times* times) {
    unsigned idle = findidle(s, line, length, now, times);
    // A line counts as a console line when it begins with this text, whatever follows. Checking
    // the length first keeps memcmp within the line's characters.
    const std::string& console = s.console_line;
    if (strnlen(line, length) >= console.size() &&
        std::memcmp(line, console.data(), console.size()) == 0)
        idle = std::min(idle, console_idle(s, now, times));
    return idle;
}

}  // namespace seatwatchd
