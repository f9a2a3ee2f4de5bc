// Time values at a chosen resolution and their conversion between resolutions.
#pragma once

#include <cstdint>

namespace rtsched {

// A time of hrt_secs + hrt_rem / hrt_res seconds.
struct hrtimer_t {
    uint32_t hrt_secs;
    int32_t hrt_rem;
    uint32_t hrt_res;  // units per second
};

// Rounding modes of _hrtnewres; any other value truncates.
constexpr long HRT_RND = 1;    // to the nearest unit
constexpr long HRT_RNDUP = 2;  // up
constexpr unsigned long NANOSEC = 1000000000UL;

// Re-expresses `htp` in units of 1/new_res seconds, rounding as `round` says.
// Returns 0, or -1 (value left as it was, or partly normalised) when either resolution is
// 0, the new one exceeds NANOSEC, the remainder is negative, or the result does not fit.
int _hrtnewres(hrtimer_t* htp, unsigned long new_res, long round);

// The value as a whole number of its units (seconds x resolution + remainder), or -1 when
// seconds x resolution does not fit in 32 unsigned bits.
long hrtconvert(const hrtimer_t* htp);

}  // namespace rtsched
