// Fuzz target: the logo file loader over arbitrary text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "eeprom/eeprom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!fp) return 0;
    // The loader's messages go to /dev/null; the fuzzer's own reports keep standard error.
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const int saved_fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    unsigned char logo[512];
    dup2(null_fd, 2);
    (void)eeprom::loadlogo_stream(fp, "fuzz", 64, 64, logo);
    std::fflush(stderr);
    dup2(saved_fd, 2);
    std::fclose(fp);
    return 0;
}
