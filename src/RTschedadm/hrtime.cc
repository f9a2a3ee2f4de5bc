// _hrtnewres and hrtconvert: exact resolution changes in 32 bits, 64 when needed.
#include "RTschedadm/hrtime.h"

namespace rtsched {

// Changes the resolution of a time and flattens a time into one count of units. _hrtnewres moves
// whole seconds out of the remainder, then scales the rest, using 64-bit arithmetic only when the
// 32-bit path would overflow. hrtconvert then joins seconds and remainder at the new resolution.
int _hrtnewres(hrtimer_t* htp, unsigned long new_res, long round) {
    uint32_t res = htp->hrt_res;
    if (res == 0 || new_res == 0 || new_res > NANOSEC || htp->hrt_rem < 0) return -1;

    uint32_t rem = static_cast<uint32_t>(htp->hrt_rem);
    if (rem >= res) {
        htp->hrt_secs += rem / res;
        rem = (res & (res - 1)) == 0 ? rem & (res - 1) : rem % res;
        htp->hrt_rem = static_cast<int32_t>(rem);
    }
    if (rem == 0) {
        htp->hrt_res = static_cast<uint32_t>(new_res);
        return 0;
    }

    uint64_t wide = static_cast<uint64_t>(rem) * new_res;
    bool use_wide = wide > UINT32_MAX;
    uint32_t q = 0;
    if (!use_wide) {
        uint32_t product = static_cast<uint32_t>(wide);
        q = product / res;
        uint32_t r = product % res;
        if (round == HRT_RNDUP) {
            if (r != 0) ++q;
        } else if (round == HRT_RND) {
            // Doubling r would wrap here, so the wide path rounds by adding res / 2 instead.
            if (r > UINT32_MAX / 2)
                use_wide = true;
            else if (2 * r >= res)
                ++q;
        }
    }
    if (use_wide) {
        if (round == HRT_RNDUP)
            wide += res - 1;
        else if (round == HRT_RND)
            wide += res / 2;
        uint64_t quot = wide / res;
        if (quot > UINT32_MAX) return -1;
        q = static_cast<uint32_t>(quot);
    }
    // Rounding up can give a full second: 999/1000 at resolution 100 becomes 100/100. It is not
    // carried into hrt_secs, and hrtconvert's sum still holds.
    htp->hrt_rem = static_cast<int32_t>(q);
    htp->hrt_res = static_cast<uint32_t>(new_res);
    return 0;
}

long hrtconvert(const hrtimer_t* htp) {
    uint64_t whole = static_cast<uint64_t>(htp->hrt_secs) * htp->hrt_res;
    if (whole > UINT32_MAX) return -1;
    return static_cast<long>(
        static_cast<uint32_t>(static_cast<uint32_t>(whole) + static_cast<uint32_t>(htp->hrt_rem)));
}

}  // namespace rtsched
