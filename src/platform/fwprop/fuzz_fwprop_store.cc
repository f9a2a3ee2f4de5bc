// Fuzz target: a property store's text, opened as a store and walked as eeprom lists it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/fwprop/fwprop.h"

namespace {

// One store file, rewritten for each input, in a directory of its own.
const std::string& store_path() {
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz_fwprop_store.XXXXXX";
        if (!mkdtemp(dir)) abort();
        static std::string made = dir;
        atexit([] {
            unlink((made + "/store").c_str());
            rmdir(made.c_str());
        });
        return made + "/store";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = store_path();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    if (write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    close(fd);

    std::unique_ptr<fwprop::device> d;
    std::string detail;
    if (fwprop::fwprop_open(path.c_str(), O_RDONLY, d, detail) != 0) return 0;
    // Each variable takes a line of its own: a walk with more steps than the text has
    // lines would go on for ever.
    size_t lines = static_cast<size_t>(std::count(data, data + size, '\n'));
    fwprop::fwprop_req_t next{};
    for (size_t steps = 0;; ++steps) {
        if (steps > lines) __builtin_trap();
        next.oprom_size = fwprop::FWPROP_MAXNAME;
        if (d->ioctl(fwprop::FWPROPNXTOPT, &next) != 0 || next.oprom_size == 0) break;
        next.oprom_array[fwprop::FWPROP_MAXNAME - 1] = '\0';
        fwprop::fwprop_req_t get{};
        std::strncpy(get.oprom_array, next.oprom_array, fwprop::FWPROP_MAXNAME);
        get.oprom_size = fwprop::FWPROP_MAXVALUE;
        if (d->ioctl(fwprop::FWPROPGETOPT, &get) == 0 && get.oprom_size > sizeof get.oprom_array)
            __builtin_trap();
    }
    d->close();
    return 0;
}
