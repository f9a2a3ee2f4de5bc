// Test fixture: chain files holding a stashfs key record and per-mount statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tallo/chain_file.h"
#include "platform/tallo/tallo.h"
#include "platform/tallo/tallo_be.h"

namespace stash_fixture {

struct mount {
    std::int32_t id;
    bool mounted;
    std::string mountpoint;
    // hits, misses, passes, fails, modifies, gc count, gc time, gc before, gc after
    std::vector<std::uint32_t> counters;  // empty: no statistics record
};

inline tallo::record_image raw_record(const std::string& module, int inst, const std::string& name,
                                      std::vector<unsigned char> data, std::uint32_t ndata) {
    tallo::record_image r;
    r.module = module;
    r.instance = inst;
    r.name = name;
    r.type = TALLO_TYPE_RAW;
    r.cls = "misc";
    r.data = std::move(data);
    r.ndata = ndata;
    return r;
}

// The key record's data: 48-byte entries, then the strings they point at.
inline std::vector<unsigned char> key_data(const std::vector<mount>& mounts) {
    std::vector<unsigned char> d(48 * mounts.size());
    for (size_t i = 0; i < mounts.size(); i++) {
        unsigned char* e = d.data() + 48 * i;
        tallo::put_be32(e, static_cast<std::uint32_t>(mounts[i].id));
        tallo::put_be32(e + 4, mounts[i].mounted ? 1 : 0);
        const std::string strings[4] = {mounts[i].mountpoint, "backfs" + std::to_string(i),
                                        "/cache", "cacheid" + std::to_string(i)};
        for (int k = 0; k < 4; k++) {
            size_t off = d.size();
            d.insert(d.end(), strings[k].begin(), strings[k].end());
            d.push_back(0);
            e = d.data() + 48 * i;
            tallo::put_be64(e + 16 + 8 * k, off);
        }
    }
    return d;
}

// The chain-file text of the mounts; `with_key` false leaves the key record out.
inline std::string chain_text(const std::vector<mount>& mounts, bool with_key = true) {
    std::vector<tallo::record_image> records;
    if (with_key)
        records.push_back(raw_record("stashfs", 0, "key", key_data(mounts),
                                     static_cast<std::uint32_t>(mounts.size())));
    for (const auto& m : mounts) {
        if (m.counters.empty()) continue;
        std::vector<unsigned char> d(36);
        for (size_t k = 0; k < 9 && k < m.counters.size(); k++)
            tallo::put_be32(d.data() + 4 * k, m.counters[k]);
        records.push_back(raw_record("stashfs", m.id, "stats", d, 1));
    }
    return tallo::format_chain_file(records);
}

// The nine counters of mount id in a chain file's text (empty when it has none).
inline std::vector<std::uint32_t> counters_in(const std::string& text, std::int32_t id) {
    std::vector<tallo::record_image> records;
    std::string err;
    if (tallo::parse_chain_file(text, records, err) != 0) return {};
    for (const auto& r : records) {
        if (r.module != "stashfs" || r.instance != id || r.name != "stats" || r.data.size() < 36)
            continue;
        std::vector<std::uint32_t> c;
        for (int k = 0; k < 9; k++) c.push_back(tallo::get_be32(r.data.data() + 4 * k));
        return c;
    }
    return {};
}

}  // namespace stash_fixture
