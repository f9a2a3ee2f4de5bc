// Tests of the resolution conversions: rounding modes, the 64-bit path and failures.
#include <gtest/gtest.h>

#include "RTschedadm/hrtime.h"

using rtsched::_hrtnewres;
using rtsched::hrtconvert;
using rtsched::hrtimer_t;

TEST(Hrtnewres, Conversions) {
    struct row {
        hrtimer_t in;
        unsigned long new_res;
        long round;
        int result;
        hrtimer_t out;
    } rows[] = {
        // ticks of 100 Hz to milliseconds and back
        {{0, 20, 100}, 1000, 2, 0, {0, 200, 1000}},
        {{0, 150, 100}, 1000, 2, 0, {1, 500, 1000}},
        {{0, 1500, 1000}, 100, 2, 0, {1, 50, 100}},
        {{0, 1, 1000}, 100, 2, 0, {0, 1, 100}},  // up
        {{0, 1, 1000}, 100, 0, 0, {0, 0, 100}},  // truncated
        {{0, 4, 1000}, 100, 1, 0, {0, 0, 100}},  // nearest, down
        {{0, 5, 1000}, 100, 1, 0, {0, 1, 100}},  // nearest, half up
        {{0, 7, 3}, 1000, 2, 0, {2, 334, 1000}},
        {{0, 7, 3}, 1000, 1, 0, {2, 333, 1000}},
        {{0, 7, 3}, 1000, 3, 0, {2, 333, 1000}},
        {{0, 64, 64}, 10, 2, 0, {1, 0, 10}},  // power-of-two mask, remainder 0
        {{3, 0, 100}, 7, 2, 0, {3, 0, 7}},
        // remainder x new resolution beyond 32 bits: the 64-bit path
        {{0, 999999999, 1000000000}, 1000000000, 2, 0, {0, 999999999, 1000000000}},
        {{0, 99, 100}, 1000000000, 2, 0, {0, 990000000, 1000000000}},
        {{0, 1, 3}, 1000000000, 2, 0, {0, 333333334, 1000000000}},
        {{0, 1, 3}, 1000000000, 1, 0, {0, 333333333, 1000000000}},
        {{0, 2, 3}, 1000000000, 1, 0, {0, 666666667, 1000000000}},
        {{0, 1, 3}, 1000000000, 0, 0, {0, 333333333, 1000000000}},
        // nearest, where doubling the division's remainder would overflow 32 bits
        {{0, 2147483647, 4294967295u}, 2, 1, 0, {0, 1, 2}},
        // failures
        {{0, 5, 0}, 1000, 2, -1, {0, 5, 0}},
        {{0, 5, 100}, 0, 2, -1, {0, 5, 100}},
        {{0, 5, 100}, 1000000001, 2, -1, {0, 5, 100}},
        {{0, -1, 100}, 1000, 2, -1, {0, -1, 100}},
    };
    for (const row& r : rows) {
        hrtimer_t t = r.in;
        SCOPED_TRACE(testing::Message()
                     << r.in.hrt_secs << "+" << r.in.hrt_rem << "/" << r.in.hrt_res << " -> "
                     << r.new_res << " mode " << r.round);
        EXPECT_EQ(_hrtnewres(&t, r.new_res, r.round), r.result);
        EXPECT_EQ(t.hrt_secs, r.out.hrt_secs);
        EXPECT_EQ(t.hrt_rem, r.out.hrt_rem);
        EXPECT_EQ(t.hrt_res, r.out.hrt_res);
    }
}

TEST(Hrtconvert, FlattensOrFails) {
    struct row {
        hrtimer_t in;
        long result;
    } rows[] = {
        {{0, 200, 1000}, 200},    {{1, 500, 1000}, 1500}, {{4, 0, 1000000000}, 4000000000L},
        {{5, 0, 1000000000}, -1},  // 5e9 does not fit in 32 bits
        {{0, 7, 0}, 7},
    };
    for (const row& r : rows) EXPECT_EQ(hrtconvert(&r.in), r.result);
}
