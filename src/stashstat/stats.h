// The statistics handle of stashfs mounts: binds to one mount or walks them all, copies
// the key record's entries and reads and zeroes a mount's counters over libtallo.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr unsigned STATS_MAGIC = 54545;

// Handle flags.
enum : unsigned {
    ST_VALID = 0x1,
    ST_BOUND = 0x2,  // bound to a mount, or inside an iteration
    ST_ERROR = 0x4,
    ST_AUXOPEN = 0x8,  // the auxiliary file is open
    ST_DBMOPEN = 0x10,
};

// Error codes.
enum : int {
    STATS_ENOMEM = 2,
    STATS_EPATH = 3,
    STATS_ETALLO = 5,
};

// One stashfs file system of the key record, copied with its four strings.
struct stats_key_t {
    std::int32_t tl_id;       // file-system id
    std::int32_t tl_mounted;  // non-zero when mounted
    std::uint64_t tl_vfsp;    // kernel object address (not used)
    const char* tl_mountpoint;
    const char* tl_backfs;
    const char* tl_cachedir;
    const char* tl_cacheid;
};

// A mount's counters as the per-mount record holds them.
struct stats_counters {
    std::uint32_t hits, misses;
    std::int32_t passes, fails, modifies, gc_count, gc_time, gc_before, gc_after;
};

struct tallo_ctl_t;

// Cleanup hook an owner may attach; called at destruction.
struct stats_cleanup {
    void (*fn)(stats_cleanup* self);
};

struct stats_t {
    unsigned st_magic;
    char st_progname[256];
    unsigned st_flags;
    std::int32_t st_fsid;
    std::FILE* st_aux;
    stats_cleanup* st_cleanup;
    char st_errorstr[1024];
    int st_errno;
    tallo_ctl_t* st_tallo;
    // Where an iteration stands in the key array: the entry of st_fsid, so that a walk
    // over entries that repeat an id visits each of them once.
    std::uint32_t st_index;
};

// A valid, unbound handle; null only when it cannot be allocated.
stats_t* stats_create_unbound(const char* progname);
// A handle bound to the stashfs mount at path, or a handle in error (null only when it
// cannot be allocated).
stats_t* stats_create_mountpath(const char* path, const char* progname);
// The key copy of the next stashfs file system (free() it), or null at the end or on error.
stats_key_t* stats_next(stats_t* st);
// The key copy of the bound file system (free() it), or null with an error recorded.
stats_key_t* stats_getkey(stats_t* st);
// Releases the handle (null: nothing).
void stats_destroy(stats_t* st);

// Non-zero when the handle is non-null, alive and valid.
int stats_good(const stats_t* st);
int stats_inerror(const stats_t* st);
const char* stats_errorstr(const stats_t* st);
int stats_errno(const stats_t* st);
// Records an error: the formatted message and its code; the last one wins.
void stats_perror(stats_t* st, int code, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Forgets the recorded error, once it has been reported, so that the next mount of an
// iteration starts clean.
void stats_clear_error(stats_t* st);

// The counters of the bound mount: each reads the record afresh and answers 0 with an
// error recorded when it cannot.
std::uint32_t stats_hits(stats_t* st);
std::uint32_t stats_misses(stats_t* st);
int stats_passes(stats_t* st);
int stats_fails(stats_t* st);
int stats_modifies(stats_t* st);
int stats_gc_count(stats_t* st);
std::int32_t stats_gc_time(stats_t* st);
int stats_gc_before(stats_t* st);
int stats_gc_after(stats_t* st);
// Zeroes the bound mount's counters: 0, or -1 with an error recorded.
int stats_zero_stats(stats_t* st);

// Stops the program with the failed expression, the source unit and the line.
[[noreturn]] void stats_assert_failed(const char* expr, const char* file, int line);
#define stats_assert(e) ((e) ? (void)0 : stats_assert_failed(#e, __FILE__, __LINE__))

// Reads entry i of a key record's data into `key` with its strings copied after it, in
// one allocation; a string offset outside the data, or one without a NUL inside it,
// gives an empty string.  Null when i is outside the data or on allocation failure
// (*nomem set then).
stats_key_t* stats_key_copy(const unsigned char* data, std::uint32_t size, std::uint32_t ndata,
                            std::uint32_t i, bool* nomem);
// The id and mounted fields of entry i (false when outside the data).
bool stats_key_id(const unsigned char* data, std::uint32_t size, std::uint32_t ndata,
                  std::uint32_t i, std::int32_t* id, std::int32_t* mounted);
