// An owning holder for a directory stream.
#pragma once

#include <dirent.h>

#include <memory>

namespace handle {

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

// A directory stream closed when its owner goes.
using unique_dir = std::unique_ptr<DIR, dir_closer>;

}  // namespace handle
