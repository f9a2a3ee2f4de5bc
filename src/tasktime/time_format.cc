// Time arithmetic and the line format of the tasktime report.
#include "tasktime/time_format.h"

#include <cstdio>

namespace tasktime {

// Subtracts, adds and prints times held as seconds and nanoseconds. Both arithmetic functions
// correct by at most one second, so they rely on operands whose nanoseconds lie between 0 and
// 999999999. format_line sends the whole seconds through format_seconds and cuts the rest to
// milliseconds without rounding.
timestruc_t time_sub(timestruc_t a, timestruc_t b) {
    timestruc_t r{a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
    // 5.2 s less 3.7 s first gives 2 s and -500000000 ns, then 1 s and 500000000 ns.
    if (r.tv_nsec < 0) {
        r.tv_nsec += 1000000000;
        --r.tv_sec;
    }
    return r;
}

timestruc_t time_add(timestruc_t a, timestruc_t b) {
    timestruc_t r{a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    if (r.tv_nsec >= 1000000000) {
        r.tv_nsec -= 1000000000;
        ++r.tv_sec;
    }
    return r;
}

std::string format_seconds(long s) {
    char buf[64];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%.2ld:%.2ld", s / 3600, (s % 3600) / 60, s % 60);
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%ld:%.2ld", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld", s);
    return buf;
}

std::string format_line(const char* label, timestruc_t t) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-4s %8s.%.3u\n", label,
                  format_seconds(static_cast<long>(t.tv_sec)).c_str(),
                  static_cast<unsigned>(t.tv_nsec / 1000000));
    return buf;
}

}  // namespace tasktime
