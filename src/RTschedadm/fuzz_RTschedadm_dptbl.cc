// Fuzz target: the dispatcher table file reader over arbitrary text.
#include <cstdint>
#include <cstdio>

#include "RTschedadm/dptbl_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!in) return 0;
    rtsched::rt_dpent_t table[4] = {};
    (void)rtsched::read_dptbl(in, "fuzz", "RTschedadm", table, 4, 100);
    std::fclose(in);
    return 0;
}
