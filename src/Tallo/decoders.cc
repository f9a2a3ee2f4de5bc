// Record data into named values: named, interrupt, I/O and timer records, and the raw
// records of known layout (found by module and record name without their digits).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "Tallo/tallo_perl.h"
#include "platform/tallo/tallo_be.h"

namespace tallo_perl {
namespace {

using tallo::get_be16;
using tallo::get_be32;
using tallo::get_be64;

// Unpacks the binary data of a record into the entries of a Perl hash. Named records describe
// their own fields, while interrupt, I/O, timer and raw records are read at fixed offsets through
// tables of names. For a raw record, lookup_raw_tallo_fn picks the decoder from a map that
// build_raw_tallo_lookup must have filled first. The fixed-layout decoders check the data size
// before reading and croak on a mismatch, so they store nothing from a record of the wrong size.
enum kind { U8, S16, U32, S32, U64, TIME };

const unsigned char* bytes(const tallo_t* kp) {
    return static_cast<const unsigned char*>(kp->tl_data);
}

// The hash takes over the reference the new value was created with, so callers must not release
// it. An earlier value under the same key is replaced.
void put(pTHX_ HV* vals, const char* key, SV* value) {
    (void)hv_store(vals, key, static_cast<I32>(std::strlen(key)), value, 0);
}

SV* value_of(pTHX_ const unsigned char* p, kind k) {
    switch (k) {
        case U8:
            return newSVuv(p[0]);
        case S16:
            // The cast restores the sign: the bytes FF FE give -2 and not 65534.
            return newSViv(static_cast<std::int16_t>(get_be16(p)));
        case U32:
            return newSVuv(get_be32(p));
        case S32:
            return newSViv(static_cast<std::int32_t>(get_be32(p)));
        case U64:
            return newSVuv(get_be64(p));
        case TIME:
            break;
    }
    // TIME ends up here: a signed 64-bit count is divided by 1e9 and stored as a floating-point
    // number, so 1500000000 becomes 1.5.
    return newSVnv(static_cast<double>(static_cast<std::int64_t>(get_be64(p))) / 1000000000.0);
}

// Stores n fields of one kind, from `start` in steps of `step`.
void save_seq(pTHX_ HV* vals, const unsigned char* d, const char* const* names, size_t n,
              unsigned start, unsigned step, kind k) {
    // Field i lies at start + i * step, so the order of the names is the layout of the record.
    // Inserting or moving a name shifts the offset of the ones after it.
    for (size_t i = 0; i < n; i++)
        put(aTHX_ vals, names[i], value_of(aTHX_ d + start + i * step, k));
}

// Takes the count from the array itself, so the list of names and the number of fields read cannot
// disagree.
template <size_t N>
void save_seq(pTHX_ HV* vals, const unsigned char* d, const char* const (&names)[N], unsigned start,
              unsigned step, kind k) {
    save_seq(aTHX_ vals, d, names, N, start, step, k);
}

// Text of a NUL-terminated field of at most `most` bytes.
SV* text_of(pTHX_ const unsigned char* p, size_t most) {
    const char* s = reinterpret_cast<const char*>(p);
    // strnlen keeps the scan inside the field when the text fills it without a NUL.
    return newSVpvn(s, strnlen(s, most));
}

// n signed 16-bit values in decimal joined by commas.
SV* shorts_text(pTHX_ const unsigned char* p, int n) {
    std::string s;
    char buf[16];
    for (int i = 0; i < n; i++) {
        // The comma follows every value but the last, so 1, -2 and 3 give "1,-2,3". The longest
        // piece, "-32768,", fits the buffer easily.
        std::snprintf(buf, sizeof buf, i + 1 < n ? "%d," : "%d",
                      static_cast<std::int16_t>(get_be16(p + 2 * i)));
        s += buf;
    }
    return newSVpvn(s.data(), s.size());
}

// croak does not return, so code after this call can rely on the exact size. The message is the
// text the Perl program sees.
void check_size(pTHX_ const tallo_t* kp, std::uint32_t size, const char* message) {
    if (kp->tl_data_size != size) croak("Quorv::Umbrix::Tallo %s", message);
}

// For record types that hold exactly one structure: the count is tested first, then the size.
void check_one(pTHX_ const tallo_t* kp, std::uint32_t size, const char* message) {
    if (kp->tl_ndata != 1) croak("Quorv::Umbrix::Tallo kp->tl_ndata == 1");
    check_size(aTHX_ kp, size, message);
}

void save_cpu_stat(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const sys[] = {
        "idle",       "user",       "kernel",   "wait",       "wait_io",    "wait_swap",
        "wait_pio",   "bread",      "bwrite",   "lread",      "lwrite",     "phread",
        "phwrite",    "pswitch",    "trap",     "intr",       "syscall",    "sysread",
        "syswrite",   "sysfork",    "sysvfork", "sysexec",    "readch",     "writech",
        "rcvint",     "xmtint",     "mdmint",   "rawch",      "canch",      "outch",
        "msg",        "sema",       "namei",    "ufsiget",    "ufsdirblk",  "ufsipage",
        "ufsinopage", "inodeovf",   "fileovf",  "procovf",    "intrthread", "intrblk",
        "idlethread", "inv_swtch",  "nthreads", "cpumigrate", "xcalls",     "mutex_adenters",
        "rw_rdfails", "rw_wrfails", "modload",  "modunload",  "bawrite"};
    static const char* const wait[] = {"iowait", "swap", "physio"};
    static const char* const vm[] = {
        "pgrec",      "pgfrec",   "pgin",         "pgpgin",    "pgout",     "pgpgout",
        "swapin",     "pgswapin", "swapout",      "pgswapout", "zfod",      "dfree",
        "scan",       "rev",      "hat_fault",    "as_fault",  "maj_fault", "cow_fault",
        "prot_fault", "softlock", "kernel_asflt", "pgrrun",    "execpgin",  "execpgout",
        "execfree",   "anonpgin", "anonpgout",    "anonfree",  "fspgin",    "fspgout",
        "fsfree"};
    check_size(aTHX_ kp, 380, "kp->tl_data_size == sizeof (cpu_stat_t)");
    // The 53 counters fill bytes 8 to 219. Bytes 0 to 7 and 220 to 243 are not stored.
    save_seq(aTHX_ vals, bytes(kp), sys, 8, 4, U32);
    save_seq(aTHX_ vals, bytes(kp), wait, 244, 4, S32);
    // The 31 counters from byte 256 end exactly at the checked size of 380. The three signed
    // values before them fill bytes 244 to 255.
    save_seq(aTHX_ vals, bytes(kp), vm, 256, 4, U32);
}

void save_var(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const names[] = {"v_buf",       "v_call",      "v_proc",  "v_maxupttl",
                                        "v_nglobpris", "v_maxsyspri", "v_clist", "v_maxup",
                                        "v_hbuf",      "v_hmask",     "v_pbuf",  "v_sptmap",
                                        "v_maxpmem",   "v_autoup",    "v_bufhwm"};
    check_size(aTHX_ kp, 60, "kp->tl_data_size == sizeof (struct var)");
    // Fifteen 4-byte fields make up the 60 bytes checked above; a name added here would read past
    // them.
    save_seq(aTHX_ vals, bytes(kp), names, 0, 4, S32);
}

void save_flushmeter(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const names[] = {"f_ctx",     "f_segment", "f_page",
                                        "f_partial", "f_usr",     "f_region"};
    check_size(aTHX_ kp, 24, "kp->tl_data_size == sizeof (struct flushmeter)");
    save_seq(aTHX_ vals, bytes(kp), names, 0, 4, U32);
}

void save_ncstats(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const names[] = {"hits",       "misses",    "enters",        "dbl_enters",
                                        "long_enter", "long_look", "move_to_front", "purges"};
    check_size(aTHX_ kp, 32, "kp->tl_data_size == sizeof (struct ncstats)");
    save_seq(aTHX_ vals, bytes(kp), names, 0, 4, S32);
}

void save_sysinfo(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const names[] = {"updates", "runque", "runocc",
                                        "swpque",  "swpocc", "waiting"};
    check_size(aTHX_ kp, 24, "kp->tl_data_size == sizeof (sysinfo_t)");
    save_seq(aTHX_ vals, bytes(kp), names, 0, 4, U32);
}

void save_vminfo(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const names[] = {"freemem", "swap_resv", "swap_alloc", "swap_avail",
                                        "swap_free"};
    check_size(aTHX_ kp, 40, "kp->tl_data_size == sizeof (vminfo_t)");
    // The step is 8 because these are 64-bit values: five of them fill the 40 bytes.
    save_seq(aTHX_ vals, bytes(kp), names, 0, 8, U64);
}

void save_nfs(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const first[] = {"mik_vers", "mik_flags", "mik_secmod", "mik_curread",
                                        "mik_curwrite"};
    static const char* const timeo[] = {"mik_timeo", "mik_retrans"};
    static const char* const timers[] = {
        "mik_acregmin",   "mik_acregmax",  "mik_acdirmin", "mik_acdirmax", "lookup_srtt",
        "lookup_deviate", "lookup_rtxcur", "read_srtt",    "read_deviate", "read_rtxcur",
        "write_srtt",     "write_deviate", "write_rtxcur"};
    static const char* const last[] = {"mik_noresponse", "mik_failover", "mik_remap"};
    check_size(aTHX_ kp, 492, "kp->tl_data_size == sizeof (struct mntinfo_tallo)");
    const unsigned char* d = bytes(kp);
    // The text field takes the first 128 bytes, and the numeric runs start right after it.
    put(aTHX_ vals, "mik_proto", text_of(aTHX_ d, 128));
    save_seq(aTHX_ vals, d, first, 128, 4, U32);
    save_seq(aTHX_ vals, d, timeo, 148, 4, S32);
    // Thirteen values from byte 156 end at 208. The next run starts at 220, so the 12 bytes
    // between them are not stored.
    save_seq(aTHX_ vals, d, timers, 156, 4, U32);
    save_seq(aTHX_ vals, d, last, 220, 4, U32);
    // The server name has the rest of the record, 260 bytes from offset 232.
    put(aTHX_ vals, "mik_curserver", text_of(aTHX_ d + 232, 492 - 232));
}

void save_sfmmu_global_stat(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const names[] = {
        "sf_tsb_exceptions",   "sf_pagefaults",       "sf_uhash_searches",
        "sf_uhash_links",      "sf_khash_searches",   "sf_khash_links",
        "sf_ctxfree",          "sf_ctxdirty",         "sf_ctxsteal",
        "sf_tteload8k",        "sf_tteload64k",       "sf_tteload512k",
        "sf_tteload4m",        "sf_hblk_hit",         "sf_hblk8_nalloc",
        "sf_hblk8_dalloc",     "sf_hblk8_dfree",      "sf_hblk1_nalloc",
        "sf_hblk1_dalloc",     "sf_hblk1_dfree",      "sf_hblk8_startup_use",
        "sf_pgcolor_conflict", "sf_uncache_conflict", "sf_unload_conflict",
        "sf_ism_uncache",      "sf_ism_recache",      "sf_recache",
        "sf_steal_count",      "sf_mlist_enter",      "sf_mlist_exit",
        "sf_pagesync",         "sf_pagesync_invalid", "sf_kernel_xcalls",
        "sf_user_xcalls",      "sf_tsb_resize",       "sf_tsb_resize_failures",
        "sf_user_vtop"};
    check_size(aTHX_ kp, 148, "kp->tl_data_size == sizeof (struct sfmmu_global_stat)");
    save_seq(aTHX_ vals, bytes(kp), names, 0, 4, S32);
}

void save_simmstat(pTHX_ HV* vals, const tallo_t* kp) {
    // Checked before the string exists, because croak leaves by a long jump that does not run C++
    // destructors.
    check_size(aTHX_ kp, 16, "kp->tl_data_size == sizeof (uchar_t) * SIMM_COUNT");
    std::string s;
    char buf[8];
    for (int i = 0; i < 16; i++) {
        // The sixteen bytes become one comma-separated string under a single key, not sixteen
        // entries. Each is unsigned, so "255," is the longest piece.
        std::snprintf(buf, sizeof buf, i < 15 ? "%d," : "%d", bytes(kp)[i]);
        s += buf;
    }
    put(aTHX_ vals, "status", newSVpvn(s.data(), s.size()));
}

void save_temperature(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const minmax[] = {"max", "min"};
    static const char* const states[] = {"state", "temp_cnt", "shutdown_cnt", "version", "trend"};
    check_size(aTHX_ kp, 160, "kp->tl_data_size == sizeof (struct temp_stats)");
    const unsigned char* d = bytes(kp);
    put(aTHX_ vals, "index", value_of(aTHX_ d, U32));
    // Five lists of 16-bit values lie back to back: 30 from byte 4, 15 from 64, 12 from 94, 4 from
    // 118 and 2 from 126, ending at 130. A changed count must agree with the next offset.
    put(aTHX_ vals, "l1", shorts_text(aTHX_ d + 4, 30));
    put(aTHX_ vals, "l2", shorts_text(aTHX_ d + 64, 15));
    put(aTHX_ vals, "l3", shorts_text(aTHX_ d + 94, 12));
    put(aTHX_ vals, "l4", shorts_text(aTHX_ d + 118, 4));
    put(aTHX_ vals, "l5", shorts_text(aTHX_ d + 126, 2));
    save_seq(aTHX_ vals, d, minmax, 130, 2, S16);
    // The two 16-bit values before end at byte 134, and this run starts at 136, on a 4-byte
    // boundary. It ends at 156, where the override begins.
    save_seq(aTHX_ vals, d, states, 136, 4, S32);
    put(aTHX_ vals, "override", value_of(aTHX_ d + 156, S16));
}

void save_temp_over(pTHX_ HV* vals, const tallo_t* kp) {
    check_size(aTHX_ kp, 2, "kp->tl_data_size == sizeof (short)");
    put(aTHX_ vals, "override", value_of(aTHX_ bytes(kp), S16));
}

void save_ps_shadow(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const names[] = {"core_0",    "core_1", "core_2", "core_3", "core_4",
                                        "core_5",    "core_6", "core_7", "pps_0",  "clk_33",
                                        "clk_50",    "v5_p",   "v12_p",  "v5_aux", "v5_p_pch",
                                        "v12_p_pch", "v3_pch", "v5_pch", "p_fan"};
    check_size(aTHX_ kp, 19, "kp->tl_data_size == SYS_PS_COUNT");
    // One byte per name, hence the step of 1 and a size equal to the number of names.
    save_seq(aTHX_ vals, bytes(kp), names, 0, 1, U8);
}

void save_fault_list(pTHX_ HV* vals, const tallo_t* kp) {
    const unsigned record = 84;
    // The number of records follows from the data size instead of a fixed check. With 200 bytes
    // there are two records and the remaining 32 bytes are ignored; null data gives none.
    unsigned n = kp->tl_data ? kp->tl_data_size / record : 0;
    char key[35];
    for (unsigned i = 1; i <= n; i++) {
        // Keys count from 1 but records from 0, so "unit_1" comes from the record at offset 0.
        const unsigned char* r = bytes(kp) + (i - 1) * record;
        std::snprintf(key, sizeof key, "unit_%u", i);
        put(aTHX_ vals, key, value_of(aTHX_ r, S32));
        std::snprintf(key, sizeof key, "type_%u", i);
        put(aTHX_ vals, key, value_of(aTHX_ r + 4, S32));
        std::snprintf(key, sizeof key, "fclass_%u", i);
        // The four bytes at offset 8 are passed over and get no key.
        put(aTHX_ vals, key, value_of(aTHX_ r + 12, S32));
        std::snprintf(key, sizeof key, "create_time_%u", i);
        put(aTHX_ vals, key, value_of(aTHX_ r + 16, S32));
        std::snprintf(key, sizeof key, "msg_%u", i);
        // The message has the last 64 bytes of the 84-byte record.
        put(aTHX_ vals, key, text_of(aTHX_ r + 20, record - 20));
    }
}

struct raw_row {
    const char* key;
    raw_decoder fn;
};

// Keys must be written without digits, because the lookup strips digits from the module and record
// names before it compares. A record cpu_stat3 of module cpu_stat thus finds the first row, while
// a key containing a digit would never match.
const raw_row raw_rows[] = {
    {"cpu_stat:cpu_stat", save_cpu_stat},
    {"unix:var", save_var},
    {"unix:flushmeter", save_flushmeter},
    {"unix:ncstats", save_ncstats},
    {"unix:sysinfo", save_sysinfo},
    {"unix:vminfo", save_vminfo},
    {"nfs:mntinfo", save_nfs},
    {"unix:sfmmu_global_stat", save_sfmmu_global_stat},
    {"unix:simm-status", save_simmstat},
    {"unix:temperature", save_temperature},
    {"unix:temperature override", save_temp_over},
    {"unix:ps_shadow", save_ps_shadow},
    {"unix:fault_list", save_fault_list},
};

// The decoder table, filled once at bootstrap.
std::map<std::string, raw_decoder> raw_tallo_lookup;

// Appends a name without its decimal digits, stopping at its NUL or its field's end.
void append_without_digits(std::string& key, const char* name, size_t field) {
    // The field size bounds the loop because a name may fill its array without a NUL.
    for (size_t i = 0; i < field && name[i]; i++)
        if (name[i] < '0' || name[i] > '9') key += name[i];
}

}  // namespace

void build_raw_tallo_lookup() {
    // A repeated call leaves the filled table alone. Until the first call, each lookup returns
    // null.
    if (!raw_tallo_lookup.empty()) return;
    for (const auto& row : raw_rows) raw_tallo_lookup[row.key] = row.fn;
}

raw_decoder lookup_raw_tallo_fn(const tallo_t* kp) {
    std::string key;
    key.reserve(64);
    append_without_digits(key, kp->tl_module, sizeof kp->tl_module);
    key += ':';
    append_without_digits(key, kp->tl_name, sizeof kp->tl_name);
    // find is used because operator[] would add an empty entry for each unknown name.
    auto it = raw_tallo_lookup.find(key);
    return it == raw_tallo_lookup.end() ? nullptr : it->second;
}

void save_named(pTHX_ HV* vals, const tallo_t* kp) {
    std::uint32_t n = kp->tl_ndata;
    if (!kp->tl_data) n = 0;
    // The record's own count is cut to the entries that fit in its data, so a count that is too
    // large cannot lead the loop past the end.
    if (n > kp->tl_data_size / TALLO_NAMED_SIZE) n = kp->tl_data_size / TALLO_NAMED_SIZE;
    for (std::uint32_t i = 0; i < n; i++) {
        const unsigned char* e = bytes(kp) + i * TALLO_NAMED_SIZE;
        const char* name = reinterpret_cast<const char*>(e);
        // An entry holds its name in bytes 0 to 30, its type in byte 31 and its value from byte
        // 32. A name of 31 characters has no NUL, hence the bound.
        size_t len = strnlen(name, 31);
        SV* v = nullptr;
        switch (e[31]) {
            case TALLO_DATA_CHAR:
                // All 16 bytes are kept, including any NUL bytes after the text.
                v = newSVpvn(reinterpret_cast<const char*>(e + 32), 16);
                break;
            case TALLO_DATA_INT32:
                v = value_of(aTHX_ e + 32, S32);
                break;
            case TALLO_DATA_UINT32:
                v = value_of(aTHX_ e + 32, U32);
                break;
            case TALLO_DATA_INT64:
                // kind has no signed 64-bit member, so this value is built here directly.
                v = newSViv(static_cast<IV>(get_be64(e + 32)));
                break;
            case TALLO_DATA_UINT64:
                v = value_of(aTHX_ e + 32, U64);
                break;
            case TALLO_DATA_STRING: {
                const char* p = nullptr;
                // The entry holds a native pointer, not a big-endian number, so its bytes are
                // copied as they are. memcpy also avoids any demand on the alignment of the entry.
                std::memcpy(&p, e + 32, sizeof p);
                std::uint32_t size = get_be32(e + 40);
                // The size counts the closing NUL: 6 gives five characters, and 0 gives an empty
                // string instead of wrapping around. A null pointer is stored as the text "null".
                v = p ? newSVpvn(p, size ? size - 1 : 0) : newSVpvs("null");
                break;
            }
            default:
                // Entries before the unknown type are already in the hash and stay there.
                croak("Quorv::Umbrix::Tallo tallo_read: invalid data type");
        }
        (void)hv_store(vals, name, static_cast<I32>(len), v, 0);
    }
}

void save_intr(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const names[] = {"hard", "soft", "watchdog", "spurious", "multiple_service"};
    check_one(aTHX_ kp, TALLO_INTR_SIZE, "kp->tl_data_size == sizeof (tallo_intr_t)");
    // Five 32-bit counters follow one another from offset 0.
    save_seq(aTHX_ vals, bytes(kp), names, 0, 4, U32);
}

void save_io(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const sizes[] = {"nread", "nwritten"};
    static const char* const counts[] = {"reads", "writes"};
    static const char* const times[] = {"wtime", "wlentime", "wlastupdate",
                                        "rtime", "rlentime", "rlastupdate"};
    static const char* const queues[] = {"wcnt", "rcnt"};
    check_one(aTHX_ kp, TALLO_IO_SIZE, "kp->tl_data_size == sizeof (tallo_io_t)");
    const unsigned char* d = bytes(kp);
    // The four runs touch: two 64-bit sizes to byte 16, two 32-bit counts to 24, six times to 72
    // and two queue lengths to 80.
    save_seq(aTHX_ vals, d, sizes, 0, 8, U64);
    save_seq(aTHX_ vals, d, counts, 16, 4, U32);
    save_seq(aTHX_ vals, d, times, 24, 8, TIME);
    save_seq(aTHX_ vals, d, queues, 72, 4, U32);
}

void save_timer(pTHX_ HV* vals, const tallo_t* kp) {
    static const char* const times[] = {"elapsed_time", "min_time", "max_time", "start_time",
                                        "stop_time"};
    check_one(aTHX_ kp, TALLO_TIMER_SIZE, "kp->tl_data_size == sizeof (tallo_timer_t)");
    const unsigned char* d = bytes(kp);
    // The 32-byte name comes first, then the 64-bit event count at 32, and five times from byte 40
    // to 80.
    put(aTHX_ vals, "name", text_of(aTHX_ d, 32));
    put(aTHX_ vals, "num_events", value_of(aTHX_ d + 32, U64));
    save_seq(aTHX_ vals, d, times, 40, 8, TIME);
}

}  // namespace tallo_perl
