// Fuzz target: copying entries out of a stashfs key record of any content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "stashstat/stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 1 << 20) return 0;
    std::uint32_t ndata = data[0];
    const auto* rec = data + 4;
    auto n = static_cast<std::uint32_t>(size - 4);
    for (std::uint32_t i = 0; i <= ndata; i++) {
        bool nomem = false;
        stats_key_t* k = stats_key_copy(rec, n, ndata, i, &nomem);
        if (!k) continue;
        // Every string is a whole, terminated copy of bytes inside the record.
        for (const char* s : {k->tl_mountpoint, k->tl_backfs, k->tl_cachedir, k->tl_cacheid})
            if (std::strlen(s) >= n) std::abort();
        std::free(k);
    }
    return 0;
}
