// Idle times of terminal lines, in whole minutes rounded to nearest, from the last
// access times of their device files.
#pragma once

#include <ctime>
#include <string>
#include <unordered_map>

#include "seatwatchd/settings.h"

namespace seatwatchd {

// The idle time reported for a device that cannot be examined.
inline constexpr unsigned idle_unknown = 2147483647;

// Minutes since `path` was last accessed, rounded to nearest; 0 for an access time in
// the future, idle_unknown when stat fails.
unsigned idle_of_path(const std::string& path, time_t now);

// Access times of device files, each examined at most once a second.  A terminal's
// access time moves only every few seconds anyway (the kernel keeps it coarse so that
// it does not tell the timing of keystrokes), so a reading from the same second is as
// good as a new one, and a request spray costs one look at each device a second
// instead of one a request.
class device_times {
  public:
    // idle_of_path(path, now), from a reading of this second when there is one.
    unsigned idle_of(const std::string& path, time_t now);

  private:
    struct reading {
        bool known = false;
        time_t atime = 0;
    };
    time_t second_ = -1;  // the second of the readings held
    std::unordered_map<std::string, reading> readings_;
};

// The idle time of `line` (at most its first `length` characters) under the device
// directory; through `times` when given.
unsigned findidle(const settings& s, const char* line, size_t length, time_t now,
                  device_times* times = nullptr);

// The smaller idle time of the two console input devices.
unsigned console_idle(const settings& s, time_t now, device_times* times = nullptr);

// The idle time reported for a login line: its own, or on a console line the smaller
// of its own and the console's.
unsigned line_idle(const settings& s, const char* line, size_t length, time_t now,
                   device_times* times = nullptr);

}  // namespace seatwatchd
