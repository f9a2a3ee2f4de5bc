// An owning holder for a libdwfl session.
#pragma once

#include <elfutils/libdwfl.h>

#include <memory>

namespace handle {

struct dwfl_ender {
    void operator()(Dwfl* d) const { dwfl_end(d); }
};

// A libdwfl session ended when its owner goes.
using unique_dwfl = std::unique_ptr<Dwfl, dwfl_ender>;

}  // namespace handle
