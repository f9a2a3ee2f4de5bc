// The multikey quicksort: three-way partitions on key bytes, eight bytes at a time,
// with pivots from the fixed-seed generator; ties go to the whole-line comparison.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <utility>
#include <vector>

#include "sort/field.h"
#include "sort/field_locale.h"
#include "sort/internal_sort.h"
#include "sort/memory.h"
#include "sort/parallel.h"

namespace {

struct entry {
    uint64_t word;  // the key's eight bytes at the current depth, most significant first
    line_rec_t* rec;
};

bool keys_are_lines;
bool lines_are_bytes;  // whole lines collate as their bytes (C collation, byte lines)
collate_t cmp;
int cmp_flags;
thread_local bool rest_needed;  // truncated wide keys were found equal: their rests order them
// The pivot generator of a worker (0: the C library's rand, as on the main thread).
thread_local uint64_t pivot_state;

inline size_t pivot(size_t n) {
    if (pivot_state == 0) return size_t(rand()) % n;
    pivot_state ^= pivot_state << 13;
    pivot_state ^= pivot_state >> 7;
    pivot_state ^= pivot_state << 17;
    return size_t(pivot_state % n);
}
char* rest_area;  // free room of the array for those rests
size_t rest_size;

inline int64_t key_length_of(const line_rec_t* r) {
    return keys_are_lines ? r->length + 1 : r->key_length;
}

// Eight bytes at depth, most significant first, zeros after the end.
inline uint64_t load_bytes(const unsigned char* p, int64_t avail, int64_t depth) {
    if (avail >= 8) {
        uint64_t w;
        memcpy(&w, p + depth, 8);
        return __builtin_bswap64(w);
    }
    if (avail <= 0) return 0;
    uint64_t w = 0;
    for (int64_t i = 0; i < avail; i++) w = w << 8 | p[depth + i];
    return w << (8 * (8 - avail));
}

// The key bytes of a record.
struct key_source {
    static const unsigned char* bytes(const line_rec_t* r) {
        return reinterpret_cast<const unsigned char*>(keys_are_lines ? r->text : r->key);
    }
    static uint64_t load(const line_rec_t* r, int64_t depth) {
        int64_t avail = (keys_are_lines ? r->length : r->key_length) - depth;
        return load_bytes(bytes(r), avail, depth);
    }
    static int64_t length(const line_rec_t* r) { return key_length_of(r); }
    static int tie(line_rec_t* a, line_rec_t* b, int64_t depth) {
        return cmp(a, b, depth, cmp_flags);
    }
};

// The whole line of a record whose keys tie (byte collation); inverted under -r.
struct line_source {
    static const unsigned char* bytes(const line_rec_t* r) {
        return reinterpret_cast<const unsigned char*>(r->text);
    }
    static uint64_t load(const line_rec_t* r, int64_t depth) {
        uint64_t w = load_bytes(bytes(r), r->length - depth, depth);
        return (cmp_flags & COLL_REVERSE) ? ~w : w;
    }
    static int64_t length(const line_rec_t* r) { return r->length; }
    static int tie(line_rec_t* a, line_rec_t* b, int64_t depth) {
        return cmp(a, b, depth, cmp_flags | COLL_LINES_ONLY);
    }
};

// The rest of the transform of a record whose truncated key ties, kept for the
// moment in the free room of the array: a length, then the codes.
struct rest_source {
    static const unsigned char* bytes(const line_rec_t* r) {
        return static_cast<const unsigned char*>(r->collated) + 8;
    }
    static int64_t length(const line_rec_t* r) {
        int64_t n;
        memcpy(&n, r->collated, 8);
        return n;
    }
    static uint64_t load(const line_rec_t* r, int64_t depth) {
        return load_bytes(bytes(r), length(r) - depth, depth);
    }
    static int tie(line_rec_t* a, line_rec_t* b, int64_t depth) {
        int64_t la = length(a), lb = length(b);
        int64_t n = la < lb ? la : lb;
        if (depth < n) {
            int r = memcmp(bytes(a) + depth, bytes(b) + depth, size_t(n - depth));
            if (r != 0) return r;
        }
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
};

template <class Source>
inline int compare(const entry& a, const entry& b, int64_t depth) {
    if (a.word != b.word) return a.word < b.word ? -1 : 1;
    return Source::tie(a.rec, b.rec, depth);
}

template <class Source>
void insertion(entry* a, size_t n, int64_t depth) {
    for (size_t i = 1; i < n; i++)
        if (compare<Source>(a[0], a[i], depth) > 0) std::swap(a[0], a[i]);
    for (size_t i = 2; i < n; i++) {
        entry x = a[i];
        size_t j = i;
        while (compare<Source>(x, a[j - 1], depth) < 0) {
            a[j] = a[j - 1];
            j--;
        }
        a[j] = x;
    }
}

inline void swap_range(entry* a, entry* b, size_t n) {
    for (size_t i = 0; i < n; i++) std::swap(a[i], b[i]);
}

// Groups whose keys end within the current word: ordered by full comparison.
// After a split-end partition ([equal | less | greater | equal], with the
// equal runs ending at pa and starting after d), moves both equal runs to the
// middle; returns the counts of the lesser and greater parts.
inline std::pair<size_t, size_t> gather_equal(entry* a, size_t n, size_t pa, size_t b, size_t c,
                                              size_t d) {
    size_t r = std::min(pa, b - pa);
    swap_range(a, a + b - r, r);
    r = std::min(d - c, n - 1 - d);
    swap_range(a + b, a + n - r, r);
    return {b - pa, d - c};
}

template <class Source>
void ternary(entry* a, size_t n, int64_t depth) {
    while (n > 1) {
        if (n <= 12) {
            insertion<Source>(a, n, depth);
            return;
        }
        std::swap(a[0], a[pivot(n)]);
        size_t pa = 1, b = 1, c = n - 1, d = n - 1;
        for (;;) {
            int r;
            while (b <= c && (r = compare<Source>(a[b], a[0], depth)) <= 0) {
                if (r == 0) std::swap(a[pa++], a[b]);
                b++;
            }
            while (b <= c && (r = compare<Source>(a[c], a[0], depth)) >= 0) {
                if (r == 0) std::swap(a[c], a[d--]);
                c--;
            }
            if (b > c) break;
            std::swap(a[b++], a[c--]);
        }
        auto [nlt, ngt] = gather_equal(a, n, pa, b, c, d);
        if (nlt < ngt) {
            ternary<Source>(a, nlt, depth);
            a += n - ngt;
            n = ngt;
        } else {
            ternary<Source>(a + n - ngt, ngt, depth);
            n = nlt;
        }
    }
}

// Loads every entry's word at depth, asking for the records and bytes ahead.
template <class Source>
void load_words(entry* e, size_t n, int64_t depth) {
    for (size_t i = 0; i < n; i++) {
        if (i + 16 < n) __builtin_prefetch(e[i + 16].rec);
        if (i + 8 < n) __builtin_prefetch(Source::bytes(e[i + 8].rec) + depth);
        e[i].word = Source::load(e[i].rec, depth);
    }
}

template <class Source>
void multikey(entry* a, size_t n, int64_t depth);

// A group whose keys all end within the word at depth.
template <class Source>
void finish_group(entry* e, size_t ne, int64_t depth) {
    int64_t l = Source::length(e[0].rec);
    bool same = true;
    for (size_t i = 1; i < ne && same; i++) same = Source::length(e[i].rec) == l;
    if constexpr (std::is_same_v<Source, key_source>) {
        if (same) {
            // Equal keys: done, or ordered by the whole line.
            if ((cmp_flags & COLL_KEYS_ONLY) || keys_are_lines) {
                if (field_key_truncated(e[0].rec)) rest_needed = true;
                return;
            }
            if (lines_are_bytes) {
                load_words<line_source>(e, ne, 0);
                multikey<line_source>(e, ne, 0);
                return;
            }
        }
    } else {
        if (same) return;  // identical lines
    }
    ternary<Source>(e, ne, depth);
}

template <class Source>
void multikey(entry* a, size_t n, int64_t depth) {
    for (;;) {
        if (n <= 1) return;
        if (n <= 12) {
            insertion<Source>(a, n, depth);
            return;
        }
        std::swap(a[0], a[pivot(n)]);
        uint64_t v = a[0].word;
        size_t pa = 1, b = 1, c = n - 1, d = n - 1;
        for (;;) {
            while (b <= c && a[b].word <= v) {
                if (a[b].word == v) std::swap(a[pa++], a[b]);
                b++;
            }
            while (b <= c && a[c].word >= v) {
                if (a[c].word == v) std::swap(a[c], a[d--]);
                c--;
            }
            if (b > c) break;
            std::swap(a[b++], a[c--]);
        }
        auto [nlt, ngt] = gather_equal(a, n, pa, b, c, d);
        multikey<Source>(a + n - ngt, ngt, depth);
        multikey<Source>(a, nlt, depth);
        entry* e = a + nlt;
        size_t ne = n - nlt - ngt;
        if (ne <= 1) return;
        bool longer = false;
        for (size_t i = 0; i < ne && !longer; i++) longer = Source::length(e[i].rec) > depth + 8;
        if (!longer) {
            finish_group<Source>(e, ne, depth);
            return;
        }
        depth += 8;
        load_words<Source>(e, ne, depth);
        a = e;
        n = ne;
    }
}

inline bool same_text(const line_rec_t* a, const line_rec_t* b) {
    return a->length == b->length &&
           wmemcmp(reinterpret_cast<const wchar_t*>(a->text),
                   reinterpret_cast<const wchar_t*>(b->text), size_t(a->length)) == 0;
}

// Orders records whose truncated keys agree by the rests of their transforms: kept
// after the key when the internal sort stored it there (the key's capacity then
// reaches beyond the key), else computed into the free room. A group of one text
// is in order as it is; a line of the text of the one before shares its rest.
void sort_by_rest(entry* e, size_t n) {
    size_t k = 1;
    while (k < n && same_text(e[0].rec, e[k].rec)) k++;
    if (k == n) return;
    char* at = rest_area;
    char* end = rest_area + rest_size;
    size_t i = 0;
    for (; i < n; i++) {
        line_rec_t* r = e[i].rec;
        release_collated(r);
        if (r->key_capacity > r->key_length) {
            r->collated = r->key + r->key_length;
            continue;
        }
        if (i > 0 && same_text(e[i - 1].rec, r)) {
            r->collated = e[i - 1].rec->collated;
            continue;
        }
        int64_t room = at == nullptr ? -1 : int64_t(end - at) - 8;
        int64_t len = room < 0 ? -1 : field_key_rest(r, at + 8, room);
        if (len < 0) break;
        memcpy(at, &len, 8);
        r->collated = at;
        at += 8 + len;
    }
    if (i == n) {
        load_words<rest_source>(e, n, 0);
        multikey<rest_source>(e, n, 0);
    }
    for (size_t j = 0; j < n && j <= i; j++) e[j].rec->collated = nullptr;
    if (i < n) {
        // No room for the rests (none was kept): the transforms compared pair by pair.
        std::sort(e, e + n, [](const entry& a, const entry& b) {
            return compare_whole_wide(a.rec, b.rec) < 0;
        });
    }
}

// After the sort, equal truncated keys lie side by side: each such run is ordered
// by the rests of the transforms.
void complete_truncated(entry* e, size_t n) {
    size_t i = 0;
    while (i + 1 < n) {
        const line_rec_t* a = e[i].rec;
        size_t j = i + 1;
        while (j < n && e[j].rec->key_length == a->key_length &&
               memcmp(e[j].rec->key, a->key, size_t(a->key_length)) == 0)
            j++;
        if (j - i > 1 && field_key_truncated(a)) sort_by_rest(e + i, j - i);
        i = j;
    }
}

static_assert(sizeof(entry) <= SORT_INDEX_BYTES, "an entry fits the index room of a record");

entry* entries;
size_t entries_size;

}  // namespace

void sort_set_rest_area(char* area, size_t size) {
    rest_area = area;
    rest_size = size;
}

void sort_set_keys_are_lines(bool yes) {
    keys_are_lines = yes;
}

static void ensure_entries(size_t n) {
    if (n > entries_size) {
        safe_free(entries);
        entries_size = n + n / 4;
        entries = static_cast<entry*>(safe_realloc(nullptr, entries_size * sizeof(entry)));
    }
}

static void set_comparison(collate_t compare_fn, int flags) {
    cmp = compare_fn;
    cmp_flags = flags;
    lines_are_bytes = compare_fn == collated && field_locale.copy_collation;
    if (compare_fn == collated_wide) cmp_flags |= COLL_PREFIX;
}

static void run_sort(size_t n, int64_t depth, collate_t compare_fn, int flags) {
    set_comparison(compare_fn, flags);
    rest_needed = false;
    collated_prefix_ties();
    load_words<key_source>(entries, n, depth);
    multikey<key_source>(entries, n, depth);
    if (collated_prefix_ties() || rest_needed) complete_truncated(entries, n);
}

namespace {

// Whether records that compare equal are the same bytes: then their order never shows.
bool equal_means_same() {
    return keys_are_lines || lines_are_bytes;
}

// Whether two neighbours of the sorted order compare equal in full: their keys (with
// the rests of truncated ones), and, unless equal keys decide, their whole lines.
bool equal_in_full(line_rec_t* a, line_rec_t* b) {
    if (a->key_length != b->key_length || memcmp(a->key, b->key, size_t(a->key_length)) != 0)
        return false;
    if (!(cmp_flags & COLL_KEYS_ONLY) && !keys_are_lines)
        return cmp(a, b, 0, COLL_LINES_ONLY | (cmp_flags & COLL_REVERSE)) == 0;
    if (cmp != collated_wide || same_text(a, b) || !field_key_truncated(a)) return true;
    return compare_whole_wide(a, b) == 0;
}

// Records that compare equal in full but differ in their bytes keep the order of the
// input, whatever way the sort took: earlier lines lie higher in the array.
void order_ties_by_input(entry* e, size_t n) {
    size_t i = 0;
    while (i + 1 < n) {
        size_t j = i + 1;
        while (j < n && equal_in_full(e[j - 1].rec, e[j].rec)) j++;
        if (j - i > 1) {
            std::sort(e + i, e + j, [](const entry& x, const entry& y) { return x.rec > y.rec; });
        }
        i = j;
    }
}

// Sorts the n entries with `workers` threads into `room` (space for n entries, which the
// pointer table then takes front to back). The entries go to buckets by ranges of their
// first key word, chosen from a sample, so that each bucket holds a range of keys of its
// own and lines of equal first words share one; each thread sorts buckets as the one
// thread would.
line_rec_t** sort_in_buckets(line_rec_t* base, size_t n, unsigned workers, entry* room) {
    const unsigned buckets = workers * 4;
    std::vector<size_t> chunk(workers + 1);
    for (unsigned t = 0; t <= workers; t++) chunk[t] = n * t / workers;
    // Splitters: words of an even sample, the first of each bucket's range.
    std::vector<uint64_t> sample;
    const size_t samples = size_t(buckets) * 64;
    for (size_t k = 0; k < samples; k++)
        sample.push_back(key_source::load(base + (n / samples) * k, 0));
    std::sort(sample.begin(), sample.end());
    std::vector<uint64_t> splitter;
    for (unsigned b = 1; b < buckets; b++) {
        uint64_t w = sample[sample.size() * b / buckets];
        if (splitter.empty() || w > splitter.back()) splitter.push_back(w);
    }
    const size_t nb = splitter.size() + 1;
    auto bucket_of = [&](uint64_t w) {
        return size_t(std::upper_bound(splitter.begin(), splitter.end(), w) - splitter.begin());
    };
    // Counts per chunk and bucket, then each chunk's entries to their places.
    std::vector<std::vector<size_t>> count(workers, std::vector<size_t>(nb, 0));
    run_workers(workers, [&](unsigned t) {
        for (size_t i = chunk[t]; i < chunk[t + 1]; i++) {
            if (i + 8 < chunk[t + 1]) __builtin_prefetch(key_source::bytes(base + i + 8));
            count[t][bucket_of(key_source::load(base + i, 0))]++;
        }
    });
    std::vector<size_t> start(nb + 1, 0);
    std::vector<std::vector<size_t>> at(workers, std::vector<size_t>(nb, 0));
    for (size_t b = 0; b < nb; b++) {
        size_t total = 0;
        for (unsigned t = 0; t < workers; t++) {
            at[t][b] = start[b] + total;
            total += count[t][b];
        }
        start[b + 1] = start[b] + total;
    }
    run_workers(workers, [&](unsigned t) {
        std::vector<size_t>& place = at[t];
        for (size_t i = chunk[t]; i < chunk[t + 1]; i++) {
            if (i + 8 < chunk[t + 1]) __builtin_prefetch(key_source::bytes(base + i + 8));
            uint64_t w = key_source::load(base + i, 0);
            room[place[bucket_of(w)]++] = entry{w, base + i};
        }
    });
    // The buckets, largest first, to whichever thread is free.
    std::vector<size_t> order(nb);
    for (size_t b = 0; b < nb; b++) order[b] = b;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return start[x + 1] - start[x] > start[y + 1] - start[y];
    });
    std::atomic<size_t> next{0};
    std::vector<char> ties(workers, 0);
    run_workers(workers, [&](unsigned t) {
        pivot_state = 0x9E3779B97F4A7C15u * (t + 1) | 1;
        rest_needed = false;
        collated_prefix_ties();
        for (size_t k; (k = next.fetch_add(1)) < nb;) {
            size_t b = order[k];
            multikey<key_source>(room + start[b], start[b + 1] - start[b], 0);
        }
        ties[t] = collated_prefix_ties() || rest_needed;
    });
    bool any_ties = false;
    for (char t : ties) any_ties = any_ties || t;
    // Equal truncated keys are ordered by their rests, and ties by the input, over the
    // whole order.
    if (any_ties) complete_truncated(room, n);
    if (!equal_means_same()) order_ties_by_input(room, n);
    auto** table = reinterpret_cast<line_rec_t**>(room);
    for (size_t i = 0; i < n; i++) table[i] = room[i].rec;
    return table;
}

// Records below this many are sorted by one thread: more would not gain.
constexpr size_t PARALLEL_SORT_MIN = 100000;

}  // namespace

line_rec_t** sort_records_in_place(line_rec_t* base, size_t n, collate_t compare_fn, int flags,
                                   line_rec_t** spare_table) {
    set_comparison(compare_fn, flags);
    unsigned workers = worker_count();
    // Workers share out any comparison: what one makes and keeps (a line's transform) is
    // kept with a record of its own bucket, in scratch of its own thread.
    if (n < PARALLEL_SORT_MIN || spare_table == nullptr) workers = 1;
    if (workers > 1)
        return sort_in_buckets(base, n, workers, reinterpret_cast<entry*>(spare_table));
    ensure_entries(n == 0 ? 1 : n);
    for (size_t i = 0; i < n; i++) entries[i].rec = base + i;
    if (n > 1) {
        run_sort(n, 0, compare_fn, flags);
        if (!equal_means_same()) order_ties_by_input(entries, n);
    }
    // The pointer table takes the place of the entries, front to back.
    auto** table = reinterpret_cast<line_rec_t**>(entries);
    for (size_t i = 0; i < n; i++) table[i] = entries[i].rec;
    return table;
}

void sort_multikey(line_rec_t** records, size_t n, int64_t depth, collate_t compare_fn, int flags) {
    if (n <= 1) return;
    ensure_entries(n);
    for (size_t i = 0; i < n; i++) entries[i].rec = records[i];
    run_sort(n, depth, compare_fn, flags);
    for (size_t i = 0; i < n; i++) records[i] = entries[i].rec;
}
