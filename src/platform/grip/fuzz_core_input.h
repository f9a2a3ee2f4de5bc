// Fuzz targets over core files: the input bytes grabbed as a core.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/grip/grip.h"

// The input as a core file (in a memory file the process keeps); null when it is not one.
inline grip_handle* grab_core_bytes(const uint8_t* data, size_t size) {
    static int fd = memfd_create("fuzz-core", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return nullptr;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int err = 0;
    return grip_arg_grab(path.c_str(), GRIP_ARG_CORES, 0, &err);
}
