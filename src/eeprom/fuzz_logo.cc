// Fuzz target: the logo file loader over arbitrary text.
#include <cstdint>
#include <cstdio>

#include "eeprom.h"

// Feeds each non-empty input to the loader through an in-memory stream, with a fixed 64 by 64
// geometry, and ignores the loader's result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!fp) return 0;
    static FILE* devnull = std::freopen("/dev/null", "w", stderr);
    (void)devnull;
    // 64 rows of 64 bits fill exactly 512 bytes.
    unsigned char logo[512];
    (void)eeprom::loadlogo_stream(fp, "fuzz", 64, 64, logo);
    std::fclose(fp);
    return 0;
}
