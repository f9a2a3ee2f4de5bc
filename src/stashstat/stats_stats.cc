// Walking the stashfs key record, and reading and zeroing a mount's counters.
#include <cstdlib>
#include <cstring>

#include "platform/tallo/tallo.h"
#include "platform/tallo/tallo_be.h"
#include "stashstat/stats.h"

namespace {

// Reads the key and statistics records again on each call, so two counters fetched in turn may
// come from different moments. The handle's st_fsid and ST_BOUND are shared state: stats_next uses
// them as its cursor, and the counter calls use them to choose the record. During a walk, the
// counters therefore belong to the entry just returned. Failures are kept in the handle, while the
// return value is only 0, null or -1.
constexpr std::uint32_t stats_record_size = 36;

// The key record, read afresh, or null with "Cannot get stashfs key tallo" recorded.
tallo_t* read_key(stats_t* st) {
    tallo_t* key = tallo_lookup(st->st_tallo, "stashfs", 0, "key");
    if (!key || tallo_read(st->st_tallo, key, nullptr) == -1) {
        stats_perror(st, STATS_ETALLO, "Cannot get stashfs key tallo");
        return nullptr;
    }
    return key;
}

const unsigned char* key_data(const tallo_t* key) {
    return static_cast<const unsigned char*>(key->tl_data);
}

// An index outside the record gives null with no error recorded, so callers check the index first.
stats_key_t* copy_entry(stats_t* st, const tallo_t* key, std::uint32_t i) {
    bool nomem = false;
    stats_key_t* k = stats_key_copy(key_data(key), key->tl_data_size, key->tl_ndata, i, &nomem);
    if (nomem) stats_perror(st, STATS_ENOMEM, "Cannot malloc return code");
    return k;
}

// The bound mount's statistics record, read afresh; null when it cannot be had.
tallo_t* read_stats_record(stats_t* st) {
    stats_assert(stats_good(st));
    stats_assert(st->st_flags & ST_BOUND);
    if (!st->st_tallo) return nullptr;
    tallo_t* kp = tallo_lookup(st->st_tallo, "stashfs", st->st_fsid, "stats");
    if (!kp || tallo_read(st->st_tallo, kp, nullptr) == -1) {
        stats_perror(st, STATS_ETALLO, "Cannot lookup statistics");
        return nullptr;
    }
    return kp;
}

// Field n (a 32-bit word) of the statistics record, or 0 with an error recorded.
std::uint32_t counter(stats_t* st, unsigned n) {
    tallo_t* kp = read_stats_record(st);
    // One size test covers all nine fields, since the last, n = 8, ends at byte 4 * 8 + 4 = 36.
    if (!kp || !kp->tl_data || kp->tl_data_size < stats_record_size) {
        // This replaces the lookup message recorded just before. As 0 is also a real count, only
        // stats_inerror tells the two apart.
        stats_perror(st, STATS_ETALLO, "Cannot read statistics");
        return 0;
    }
    return tallo::get_be32(static_cast<const unsigned char*>(kp->tl_data) + 4 * n);
}

// The entry after the current one of an iteration.  The walk goes by position, never
// back: entries that repeat an id are each visited once, and a key record that changed
// under the iteration is taken up after the first later entry of the current id (or
// after the current position when there is none).
std::uint32_t next_entry(const stats_t* st, const tallo_t* key) {
    std::int32_t id = 0, mounted = 0;
    const unsigned char* data = key_data(key);
    std::uint32_t at = st->st_index;
    if (stats_key_id(data, key->tl_data_size, key->tl_ndata, at, &id, &mounted) &&
        id == st->st_fsid)
        return at + 1;
    for (std::uint32_t i = at + 1;
         stats_key_id(data, key->tl_data_size, key->tl_ndata, i, &id, &mounted); i++)
        if (id == st->st_fsid) return i + 1;
    return at + 1;
}

}  // namespace

stats_key_t* stats_next(stats_t* st) {
    stats_assert(stats_good(st));
    if (!st->st_tallo) return nullptr;
    tallo_t* key = read_key(st);
    if (!key) return nullptr;
    std::uint32_t next = st->st_flags & ST_BOUND ? next_entry(st, key) : 0;
    std::int32_t id = 0, mounted = 0;
    if (!stats_key_id(key_data(key), key->tl_data_size, key->tl_ndata, next, &id, &mounted)) {
        st->st_flags &= ~ST_BOUND;
        return nullptr;
    }
    st->st_fsid = id;
    st->st_index = next;
    st->st_flags |= ST_BOUND;
    return copy_entry(st, key, next);
}

stats_key_t* stats_getkey(stats_t* st) {
    stats_assert(stats_good(st));
    stats_assert(st->st_flags & ST_BOUND);
    if (!st->st_tallo) return nullptr;
    tallo_t* key = read_key(st);
    if (!key) return nullptr;
    // A mount that left the key record since the binding has no key, nor has one whose
    // entry holds another id (a damaged key record).
    std::int32_t id = 0, mounted = 0;
    if (st->st_fsid < 1 ||
        !stats_key_id(key_data(key), key->tl_data_size, key->tl_ndata,
                      static_cast<std::uint32_t>(st->st_fsid - 1), &id, &mounted) ||
        id != st->st_fsid) {
        stats_perror(st, STATS_ETALLO, "Cannot get stashfs key tallo");
        return nullptr;
    }
    stats_key_t* rc = copy_entry(st, key, static_cast<std::uint32_t>(st->st_fsid - 1));
    if (rc) stats_assert(rc->tl_id == st->st_fsid);
    return rc;
}

std::uint32_t stats_hits(stats_t* st) {
    return counter(st, 0);
}
std::uint32_t stats_misses(stats_t* st) {
    return counter(st, 1);
}
int stats_passes(stats_t* st) {
    return static_cast<std::int32_t>(counter(st, 2));
}
int stats_fails(stats_t* st) {
    return static_cast<std::int32_t>(counter(st, 3));
}
int stats_modifies(stats_t* st) {
    return static_cast<std::int32_t>(counter(st, 4));
}
int stats_gc_count(stats_t* st) {
    return static_cast<std::int32_t>(counter(st, 5));
}
std::int32_t stats_gc_time(stats_t* st) {
    return static_cast<std::int32_t>(counter(st, 6));
}
int stats_gc_before(stats_t* st) {
    return static_cast<std::int32_t>(counter(st, 7));
}
int stats_gc_after(stats_t* st) {
    return static_cast<std::int32_t>(counter(st, 8));
}

int stats_zero_stats(stats_t* st) {
    tallo_t* kp = read_stats_record(st);
    if (!kp) return -1;
    unsigned char zero[stats_record_size] = {};
    // The record points at a stack buffer only during the write. Pointer and size must go back on
    // failure too, or the record would keep an address that dies with this call.
    void* saved = kp->tl_data;
    std::uint32_t saved_size = kp->tl_data_size;
    kp->tl_data = zero;
    kp->tl_data_size = sizeof zero;
    int rc = tallo_write(st->st_tallo, kp, nullptr);
    kp->tl_data = saved;
    kp->tl_data_size = saved_size;
    if (rc == -1) {
        stats_perror(st, STATS_ETALLO, "Cannot zero statistics");
        return -1;
    }
    return 0;
}
