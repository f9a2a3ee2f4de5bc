// Fuzz target: the whole walk of stashstat over a chain whose key record holds any bytes:
// every entry, the counters of each mount, binding to a path and zeroing.
//
// Input: the key record's data count (four bytes, big-endian), then its data.  The chain
// also holds the statistics records of file systems 1 to 4.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tallo/chain_file.h"
#include "stashstat/stats.h"
#include "stashstat/testing/stash_chain.h"

namespace {

std::string chain_dir, chain_path;

// A failed rewrite of the chain removes its own temporary: the file is all there is.
void remove_chain() {
    ::unlink(chain_path.c_str());
    ::rmdir(chain_dir.c_str());
}

void read_counters(stats_t* st) {
    (void)stats_hits(st);
    (void)stats_misses(st);
    (void)stats_passes(st);
    (void)stats_fails(st);
    (void)stats_modifies(st);
    (void)stats_gc_count(st);
    (void)stats_gc_time(st);
    (void)stats_gc_before(st);
    (void)stats_gc_after(st);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz_stashstat_walk.XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    chain_dir = dir;
    chain_path = chain_dir + "/chain";
    std::atexit(remove_chain);
    ::setenv("TALLO_CHAIN_FILE", chain_path.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 1 << 16) return 0;
    std::uint32_t ndata = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                          std::uint32_t{data[2]} << 8 | data[3];
    std::vector<tallo::record_image> records = {stash_fixture::raw_record(
        "stashfs", 0, "key", std::vector<unsigned char>(data + 4, data + size), ndata)};
    for (int id = 1; id <= 4; id++)
        records.push_back(stash_fixture::raw_record(
            "stashfs", id, "stats", std::vector<unsigned char>(36, static_cast<unsigned char>(id)),
            1));
    std::string text = tallo::format_chain_file(records);
    std::FILE* f = std::fopen(chain_path.c_str(), "w");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    // The listing without operands: each entry once, then the end.
    std::uint64_t entries = std::min<std::uint64_t>(ndata, (size - 4) / 48);
    stats_t* st = stats_create_unbound("stashstat");
    std::uint64_t seen = 0;
    while (stats_key_t* k = stats_next(st)) {
        if (++seen > entries) std::abort();  // the walk must end at the record's end
        if (k->tl_mounted) {
            read_counters(st);
            (void)stats_zero_stats(st);
            stats_clear_error(st);
        }
        std::free(k);
    }
    stats_destroy(st);

    // Binding to a path, as stashstat PATH does.
    st = stats_create_mountpath("/", "stashstat");
    if (st && !stats_inerror(st)) {
        std::free(stats_getkey(st));
        read_counters(st);
    }
    stats_destroy(st);
    return 0;
}
