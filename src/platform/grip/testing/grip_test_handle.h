// Handles for the layer's tests: released when they go, and the LWP records
// of one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/grip/grip.h"

struct handle_closer {
    void operator()(grip_handle* h) const { grip_release(h, 0); }
};
using handle_ptr = std::unique_ptr<grip_handle, handle_closer>;

inline handle_ptr grab(const std::string& operand, int flags = 0, int* err = nullptr) {
    int e = 0;
    grip_handle* h = grip_arg_grab(operand.c_str(), GRIP_ARG_ANY, flags, &e);
    if (err) *err = e;
    return handle_ptr(h);
}

inline std::vector<grip_rec::lwpstatus_t> lwps_of(grip_handle* h) {
    std::vector<grip_rec::lwpstatus_t> v;
    grip_lwp_iter(
        h,
        [](void* d, const grip_rec::lwpstatus_t* l) {
            static_cast<std::vector<grip_rec::lwpstatus_t>*>(d)->push_back(*l);
            return 0;
        },
        &v);
    return v;
}
