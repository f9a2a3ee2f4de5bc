// An owning holder of a grabbed process or core file.
#pragma once

#include <memory>

#include "platform/grip/grip.h"

// Releases a handle as grip_release(handle, 0) does: the target runs on as it was.
struct grip_releaser {
    void operator()(grip_handle* handle) const { grip_release(handle, 0); }
};

// A grabbed process or core file, released when its holder goes.
using grip_holder = std::unique_ptr<grip_handle, grip_releaser>;

// grip_arg_grab into a holder: empty on failure, with *perr set to a grip_error.
inline grip_holder grip_hold(const char* arg, int oflag, int gflag, int* perr) {
    return grip_holder(grip_arg_grab(arg, oflag, gflag, perr));
}
