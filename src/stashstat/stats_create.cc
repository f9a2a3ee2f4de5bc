// Creating and destroying statistics handles, their error state, and key-record copies.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/tallo/tallo.h"
#include "platform/tallo/tallo_be.h"
#include "stashstat/stats.h"

namespace {

// Bytes per entry, big-endian: id at 0, mounted at 4, kernel address at 8, then four 64-bit string
// offsets at 16, 24, 32 and 40. The offsets count from the start of the record's data, not from
// the entry.
constexpr std::uint32_t key_entry_size = 48;

// The common part: a zeroed handle with the library open, or the open's error recorded.
stats_t* stats_create_common(const char* progname) {
    // Zeroed memory matters: stats_destroy tests the pointers and flags, so a handle whose open
    // failed can be destroyed like any other.
    auto* st = static_cast<stats_t*>(std::calloc(1, sizeof(stats_t)));
    if (!st) return nullptr;
    // Must be set before stats_perror can run, as that asserts the magic.
    st->st_magic = STATS_MAGIC;
    const char* base = std::strrchr(progname, '/');
    base = base ? base + 1 : progname;
    std::snprintf(st->st_progname, sizeof st->st_progname, "%s", base);
    st->st_tallo = tallo_open();
    if (!st->st_tallo) stats_perror(st, STATS_ETALLO, "Cannot initialize tallos");
    return st;
}

// The string at a 64-bit offset into the data: empty unless it lies wholly inside.
const char* string_at(const unsigned char* data, std::uint32_t size, std::uint64_t off) {
    // Compared in 64 bits and checked first, so that size - off below cannot wrap.
    if (off >= size) return "";
    // The search covers only what is left: at offset 96 of 100 bytes it looks at 4. The pointer
    // returned leads into the record, so it lasts no longer than the data.
    const void* nul = std::memchr(data + off, '\0', size - off);
    return nul ? reinterpret_cast<const char*>(data + off) : "";
}

bool entry_inside(std::uint32_t size, std::uint32_t ndata, std::uint32_t i) {
    // The count may claim more than the data holds, so both limits apply. With 100 bytes and a
    // count of 1000, 100 / 48 leaves entries 0 and 1. Passing this also keeps i * key_entry_size
    // from wrapping.
    return i < ndata && i < size / key_entry_size;
}

}  // namespace

// Unlike the standard assert, stats_assert does not depend on NDEBUG, so these checks stay in
// every build.
void stats_assert_failed(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    std::abort();
}

stats_t* stats_create_unbound(const char* progname) {
    stats_t* st = stats_create_common(progname);
    // Set even when the library could not be opened, so callers must test stats_inerror as well as
    // null.
    if (st) st->st_flags |= ST_VALID;
    return st;
}

// Binds to the first mounted entry whose mount point is the same directory as path. On failure the
// handle comes back in error with neither ST_VALID nor ST_BOUND, and the caller still has to
// destroy it.
stats_t* stats_create_mountpath(const char* path, const char* progname) {
    stats_t* st = stats_create_common(progname);
    if (!st || stats_inerror(st)) return st;
    tallo_t* key = tallo_lookup(st->st_tallo, "stashfs", 0, "key");
    if (!key) {
        stats_perror(st, STATS_ETALLO, "Cannot lookup stashfs key tallo");
        return st;
    }
    if (tallo_read(st->st_tallo, key, nullptr) == -1) {
        stats_perror(st, STATS_ETALLO, "Cannot read stashfs key tallo");
        return st;
    }
    struct stat64 want {};
    if (stat64(path, &want) != 0) {
        stats_perror(st, STATS_EPATH, "Cannot stat %s", path);
        return st;
    }
    const auto* data = static_cast<const unsigned char*>(key->tl_data);
    for (std::uint32_t i = 0; entry_inside(key->tl_data_size, key->tl_ndata, i); i++) {
        const unsigned char* e = data + i * key_entry_size;
        // An unmounted entry may name a directory that still exists, so it must be skipped before
        // the comparison.
        if (static_cast<std::int32_t>(tallo::get_be32(e + 4)) == 0) continue;
        const char* mnt = string_at(data, key->tl_data_size, tallo::get_be64(e + 16));
        struct stat64 have {};
        // Device and inode identify the directory, so a trailing slash or a symbolic link in path
        // still matches.
        if (stat64(mnt, &have) != 0 || have.st_dev != want.st_dev || have.st_ino != want.st_ino)
            continue;
        st->st_fsid = static_cast<std::int32_t>(tallo::get_be32(e));
        // Kept beside the id because ids can repeat, and the id alone would not tell which entry
        // matched.
        st->st_index = i;
        st->st_flags |= ST_VALID | ST_BOUND;
        return st;
    }
    stats_perror(st, STATS_EPATH, "%s: not a stashfs mountpoint", path);
    return st;
}

void stats_destroy(stats_t* st) {
    if (!st) return;
    // ST_DBMOPEN must be cleared before the handle is destroyed; otherwise the program aborts.
    stats_assert(!(st->st_flags & ST_DBMOPEN));
    if (st->st_tallo) tallo_close(st->st_tallo);
    if (st->st_cleanup) st->st_cleanup->fn(st->st_cleanup);
    if ((st->st_flags & ST_AUXOPEN) && st->st_aux) std::fclose(st->st_aux);
    st->st_magic++;
    std::free(st);
}

int stats_good(const stats_t* st) {
    // Says nothing about errors: a handle can be good and still have ST_ERROR set. Null gives 0
    // here, while the accessors below abort on it.
    return st && st->st_magic == STATS_MAGIC && (st->st_flags & ST_VALID);
}

int stats_inerror(const stats_t* st) {
    stats_assert(st != NULL);
    stats_assert(st->st_magic == STATS_MAGIC);
    return (st->st_flags & ST_ERROR) != 0;
}

const char* stats_errorstr(const stats_t* st) {
    stats_assert(st != NULL);
    stats_assert(st->st_magic == STATS_MAGIC);
    // The text lives in the handle: the next stats_perror overwrites it and stats_destroy frees
    // it.
    return st->st_errorstr;
}

int stats_errno(const stats_t* st) {
    stats_assert(st != NULL);
    stats_assert(st->st_magic == STATS_MAGIC);
    return st->st_errno;
}

void stats_perror(stats_t* st, int code, const char* fmt, ...) {
    stats_assert(st != NULL);
    stats_assert(st->st_magic == STATS_MAGIC);
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 1023 characters. The arguments must not point into st_errorstr,
    // which is being written.
    std::vsnprintf(st->st_errorstr, sizeof st->st_errorstr, fmt, ap);
    va_end(ap);
    st->st_errno = code;
    st->st_flags |= ST_ERROR;
}

void stats_clear_error(stats_t* st) {
    stats_assert(st != NULL);
    stats_assert(st->st_magic == STATS_MAGIC);
    st->st_errorstr[0] = '\0';
    st->st_errno = 0;
    // Only the error bit goes; ST_VALID and ST_BOUND stay, so a walk can continue.
    st->st_flags &= ~ST_ERROR;
}

bool stats_key_id(const unsigned char* data, std::uint32_t size, std::uint32_t ndata,
                  std::uint32_t i, std::int32_t* id, std::int32_t* mounted) {
    // On false the two outputs are left untouched.
    if (!data || !entry_inside(size, ndata, i)) return false;
    const unsigned char* e = data + i * key_entry_size;
    *id = static_cast<std::int32_t>(tallo::get_be32(e));
    *mounted = static_cast<std::int32_t>(tallo::get_be32(e + 4));
    return true;
}

stats_key_t* stats_key_copy(const unsigned char* data, std::uint32_t size, std::uint32_t ndata,
                            std::uint32_t i, bool* nomem) {
    *nomem = false;
    // Null with *nomem still false means there is no such entry, which a walk can take as its end.
    if (!data || !entry_inside(size, ndata, i)) return nullptr;
    const unsigned char* e = data + i * key_entry_size;
    const char* s[4];
    size_t total = sizeof(stats_key_t);
    for (int k = 0; k < 4; k++) {
        s[k] = string_at(data, size, tallo::get_be64(e + 16 + 8 * k));
        // Measures first so that one malloc holds everything. Strings of 2, 0, 5 and 3 characters
        // add 3 + 1 + 6 + 4 = 14 bytes to the struct. Offsets that share a string count it each
        // time, as each field gets its own copy.
        total += std::strlen(s[k]) + 1;
    }
    auto* key = static_cast<stats_key_t*>(std::malloc(total));
    if (!key) {
        *nomem = true;
        return nullptr;
    }
    key->tl_id = static_cast<std::int32_t>(tallo::get_be32(e));
    key->tl_mounted = static_cast<std::int32_t>(tallo::get_be32(e + 4));
    key->tl_vfsp = tallo::get_be64(e + 8);
    // The strings start right behind the struct, so a single free() of the key releases them too.
    char* p = reinterpret_cast<char*>(key + 1);
    // Must keep the order of the offsets in the entry, since s[k] goes to field[k].
    const char** field[4] = {&key->tl_mountpoint, &key->tl_backfs, &key->tl_cachedir,
                             &key->tl_cacheid};
    for (int k = 0; k < 4; k++) {
        size_t n = std::strlen(s[k]) + 1;
        std::memcpy(p, s[k], n);
        *field[k] = p;
        p += n;
    }
    return key;
}
