// Fuzz target: copying entries out of a stashfs key record of any content.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 1 << 20) return 0;
    std::uint32_t ndata = data[0];
    const auto* rec = data + 4;
    auto n = static_cast<std::uint32_t>(size - 4);
    for (std::uint32_t i = 0; i <= ndata; i++) {
        bool nomem = false;
        stats_key_t* k = stats_key_copy(rec, n, ndata, i, &nomem);
        if (!k) continue;
        // Every string is a whole, terminated copy.
        size_t total = std::strlen(k->tl_mountpoint) + std::strlen(k->tl_backfs) +
                       std::strlen(k->tl_cachedir) + std::strlen(k->tl_cacheid);
        if (total > n) std::abort();
        std::free(k);
    }
    return 0;
}
