// Handles for the layer's tests, and the LWP records of one.
#pragma once

#include <string>
#include <vector>

#include "platform/grip/grip_holder.h"

// Takes hold of an operand of any accepted kind and copies out its LWP records; `*err`, when
// given, is overwritten on every call, not just failed ones.
inline grip_holder grab(const std::string& operand, int flags = 0, int* err = nullptr) {
    int e = 0;
    grip_holder h = grip_hold(operand.c_str(), GRIP_ARG_ANY, flags, &e);
    if (err) *err = e;
    return h;
}

inline std::vector<grip_rec::lwpstatus_t> lwps_of(grip_handle* h) {
    std::vector<grip_rec::lwpstatus_t> v;
    grip_lwp_iter(
        h,
        [](void* d, const grip_rec::lwpstatus_t* l) {
            // `d` is `&v` from the call below; pushing `*l` copies the record, so the result
            // doesn't depend on the iterator's storage.
            static_cast<std::vector<grip_rec::lwpstatus_t>*>(d)->push_back(*l);
            return 0;
        },
        &v);
    return v;
}
