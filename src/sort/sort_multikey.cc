// The multikey quicksort: three-way partitions on key bytes, eight bytes at a time,
// with pivots from the fixed-seed generator; ties go to the whole-line comparison.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "field.h"
#include "internal_sort.h"
#include "memory.h"

namespace {

struct entry {
    uint64_t word;  // the key's eight bytes at the current depth, most significant first
    line_rec_t* rec;
};

bool keys_are_lines;
collate_t cmp;
int cmp_flags;

inline int64_t key_length_of(const line_rec_t* r) {
    return keys_are_lines ? r->length + 1 : r->key_length;
}

inline uint64_t load_word(const line_rec_t* r, int64_t depth) {
    const unsigned char* p;
    int64_t avail;
    if (keys_are_lines) {
        p = reinterpret_cast<const unsigned char*>(r->text);
        avail = r->length - depth;
    } else {
        p = reinterpret_cast<const unsigned char*>(r->key);
        avail = r->key_length - depth;
    }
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

inline int compare(const entry& a, const entry& b, int64_t depth) {
    if (a.word != b.word) return a.word < b.word ? -1 : 1;
    return cmp(a.rec, b.rec, depth, cmp_flags);
}

void insertion(entry* a, size_t n, int64_t depth) {
    for (size_t i = 1; i < n; i++)
        if (compare(a[0], a[i], depth) > 0) std::swap(a[0], a[i]);
    for (size_t i = 2; i < n; i++) {
        entry x = a[i];
        size_t j = i;
        while (compare(x, a[j - 1], depth) < 0) {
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
void ternary(entry* a, size_t n, int64_t depth) {
    while (n > 1) {
        if (n <= 12) {
            insertion(a, n, depth);
            return;
        }
        std::swap(a[0], a[size_t(rand()) % n]);
        size_t pa = 1, b = 1, c = n - 1, d = n - 1;
        for (;;) {
            int r;
            while (b <= c && (r = compare(a[b], a[0], depth)) <= 0) {
                if (r == 0) std::swap(a[pa++], a[b]);
                b++;
            }
            while (b <= c && (r = compare(a[c], a[0], depth)) >= 0) {
                if (r == 0) std::swap(a[c], a[d--]);
                c--;
            }
            if (b > c) break;
            std::swap(a[b++], a[c--]);
        }
        size_t r = std::min(pa, b - pa);
        swap_range(a, a + b - r, r);
        r = std::min(d - c, n - 1 - d);
        swap_range(a + b, a + n - r, r);
        size_t nlt = b - pa, ngt = d - c;
        if (nlt < ngt) {
            ternary(a, nlt, depth);
            a += n - ngt;
            n = ngt;
        } else {
            ternary(a + n - ngt, ngt, depth);
            n = nlt;
        }
    }
}

void multikey(entry* a, size_t n, int64_t depth) {
    for (;;) {
        if (n <= 1) return;
        if (n <= 12) {
            insertion(a, n, depth);
            return;
        }
        std::swap(a[0], a[size_t(rand()) % n]);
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
        size_t r = std::min(pa, b - pa);
        swap_range(a, a + b - r, r);
        r = std::min(d - c, n - 1 - d);
        swap_range(a + b, a + n - r, r);
        size_t nlt = b - pa, ngt = d - c;
        multikey(a + n - ngt, ngt, depth);
        multikey(a, nlt, depth);
        entry* e = a + nlt;
        size_t ne = n - nlt - ngt;
        if (ne <= 1) return;
        bool longer = false;
        for (size_t i = 0; i < ne && !longer; i++) longer = key_length_of(e[i].rec) > depth + 8;
        if (!longer) {
            // Every key of the group ends here: equal keys, ordered by the whole line.
            if (cmp_flags & COLL_KEYS_ONLY) {
                bool same = true;
                int64_t l = key_length_of(e[0].rec);
                for (size_t i = 1; i < ne && same; i++) same = key_length_of(e[i].rec) == l;
                if (same) return;
            }
            ternary(e, ne, depth);
            return;
        }
        depth += 8;
        for (size_t i = 0; i < ne; i++) e[i].word = load_word(e[i].rec, depth);
        a = e;
        n = ne;
    }
}

entry* entries;
size_t entries_size;

}  // namespace

void sort_set_keys_are_lines(bool yes) { keys_are_lines = yes; }

void sort_multikey(line_rec_t** records, size_t n, int64_t depth, collate_t compare_fn,
                   int flags) {
    if (n <= 1) return;
    if (n > entries_size) {
        safe_free(entries);
        entries_size = n;
        entries = static_cast<entry*>(safe_realloc(nullptr, n * sizeof(entry)));
    }
    cmp = compare_fn;
    cmp_flags = flags;
    for (size_t i = 0; i < n; i++) entries[i] = entry{load_word(records[i], depth), records[i]};
    multikey(entries, n, depth);
    for (size_t i = 0; i < n; i++) records[i] = entries[i].rec;
}
