// Fuzz target: arbitrary text read as a target image, then read back at the addresses
// and names it defines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/qdb/host/target_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qdb::target_image image;
    qdb::image_error err;
    if (!image.parse(text, err)) return 0;
    unsigned char buf[64];
    for (uint64_t addr :
         {uint64_t{0}, uint64_t{0x1000}, uint64_t{0x30001000}, ~uint64_t{0} - 8, ~uint64_t{0}})
        (void)image.read(buf, sizeof buf, addr);
    for (const char* name : {"plenv_debug", "env_cache_snapshot_size", "a"})
        (void)image.read_var(buf, 4, name);
    return 0;
}
