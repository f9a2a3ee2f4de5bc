// The characters-per-second figure and the write time-out derived from it.
#include "portcopy/settings.h"

#include <algorithm>

namespace portcopy {

long chars_per_second(long line_speed, int cps, long arg_cps) {
    long c = line_speed / 10;
    if (cps != -1 && cps < c) c = cps;
    if (arg_cps >= 0) c = std::min(c, arg_cps);
    return c;
}

unsigned write_timeout(long cps) {
    if (cps == 0) return 0;
    return static_cast<unsigned>(1024.0 / static_cast<double>(cps) * 2 + 0.5);
}

}  // namespace portcopy
