// Comparison of two lines: key bytes first, then the collated whole lines.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "sort/field.h"
#include "sort/field_locale.h"
#include "sort/memory.h"

// Orders two line records by the keys built for them, then by the whole lines when the keys tie
// and the flags allow it. The comparisons return a negative, zero or positive number, and depth
// counts leading bytes the caller already knows to be equal. Whole-line transforms are made on
// first need in per-thread scratch and cached in the record, which owns them. That cache must be
// released or handed on before the record takes another line, or the old line's transform would be
// compared.
void release_collated(line_rec_t* line) {
    if (line->collated != nullptr) {
        free(line->collated);
        line->collated = nullptr;
    }
}

// Bytes before depth are not looked at, so they must already be equal. A key that begins the other
// sorts first; decided is 0 only for a full tie, which tells the caller to go on.
static inline int compare_keys(const line_rec_t* a, const line_rec_t* b, int64_t depth,
                               int* decided) {
    int64_t n = a->key_length < b->key_length ? a->key_length : b->key_length;
    if (depth < n) {
        int r = memcmp(a->key + depth, b->key + depth, size_t(n - depth));
        if (r != 0) {
            *decided = 1;
            return r;
        }
    }
    if (a->key_length != b->key_length) {
        *decided = 1;
        return a->key_length < b->key_length ? -1 : 1;
    }
    *decided = 0;
    return 0;
}

static inline int compare_bytes(const char* a, int64_t la, const char* b, int64_t lb) {
    int64_t n = la < lb ? la : lb;
    int r = n > 0 ? memcmp(a, b, size_t(n)) : 0;
    if (r != 0) return r;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Scratch of the calling thread (workers compare too).
static thread_local char* line_scratch;
static thread_local size_t line_scratch_size;

// The whole line transformed by strxfrm, computed once per record.
static const char* collated_text(line_rec_t* line) {
    if (line->collated != nullptr) return static_cast<const char*>(line->collated);
    size_t n = size_t(line->length);
    if (n + 1 > line_scratch_size) {
        line_scratch_size = n + 1 < 256 ? 256 : (n + 1) * 2;
        line_scratch = static_cast<char*>(safe_realloc(line_scratch, line_scratch_size));
    }
    memcpy(line_scratch, line->text, n);
    line_scratch[n] = 0;
    // strxfrm returns the length it needs without the terminator, so a result equal to the room is
    // already too long. A line of 10 bytes gets 36 bytes at first; a result of 36 needs 37 and is
    // transformed again.
    size_t want = n * 2 + 16;
    char* out = static_cast<char*>(safe_realloc(nullptr, want));
    size_t r = strxfrm(out, line_scratch, want);
    if (r >= want) {
        out = static_cast<char*>(safe_realloc(out, r + 1));
        strxfrm(out, line_scratch, r + 1);
    }
    line->collated = out;
    return out;
}

int collated(line_rec_t* a, line_rec_t* b, int64_t depth, int flags) {
    if (!(flags & COLL_LINES_ONLY)) {
        int decided;
        int r = compare_keys(a, b, depth, &decided);
        if (decided) return r;
        // Under COLL_KEYS_ONLY lines with equal keys count as equal, which is how check_if_sorted
        // finds duplicates for -u.
        if (flags & COLL_KEYS_ONLY) return 0;
    }
    int r;
    if (field_locale.copy_collation)
        r = compare_bytes(a->text, a->length, b->text, b->length);
    else
        r = strcmp(collated_text(a), collated_text(b));
    // Only the whole-line result is turned round: field_convert has already complemented the bytes
    // of reversed keys, so the key result above is returned as it is.
    if (flags & COLL_REVERSE) r = -r;
    return r;
}

static thread_local wchar_t* wline_scratch;
static thread_local size_t wline_scratch_size;

static const wchar_t* collated_wide_text(line_rec_t* line) {
    if (line->collated != nullptr) return static_cast<const wchar_t*>(line->collated);
    size_t n = size_t(line->length);
    if (n + 1 > wline_scratch_size) {
        wline_scratch_size = n + 1 < 256 ? 256 : (n + 1) * 2;
        wline_scratch = static_cast<wchar_t*>(
            safe_realloc(wline_scratch, wline_scratch_size * sizeof(wchar_t)));
    }
    wmemcpy(wline_scratch, reinterpret_cast<const wchar_t*>(line->text), n);
    wline_scratch[n] = 0;
    size_t want = n * 5 + 16;
    auto* out = static_cast<wchar_t*>(safe_realloc(nullptr, want * sizeof(wchar_t)));
    size_t r = wcsxfrm(out, wline_scratch, want);
    if (r >= want) {
        out = static_cast<wchar_t*>(safe_realloc(out, (r + 1) * sizeof(wchar_t)));
        wcsxfrm(out, wline_scratch, r + 1);
    }
    line->collated = out;
    return out;
}

static thread_local bool prefix_ties;

// Two lines whose truncated keys agree, by their whole transforms, each computed once
// and kept with its record until the line is written (merge, -u, -c: a line or two per
// input at a time). Units compare unsigned, as the key codes order them.
static int compare_rests(line_rec_t* a, line_rec_t* b) {
    if (a->length == b->length &&
        wmemcmp(reinterpret_cast<const wchar_t*>(a->text),
                reinterpret_cast<const wchar_t*>(b->text), size_t(a->length)) == 0)
        return 0;
    const wchar_t* x = collated_wide_text(a);
    const wchar_t* y = collated_wide_text(b);
    for (;; x++, y++) {
        uint32_t u = uint32_t(*x), v = uint32_t(*y);
        if (u != v) return u < v ? -1 : 1;
        if (u == 0) return 0;
    }
}

bool collated_prefix_ties() {
    // Reading clears the note, and each thread has its own, so it must be asked for on the thread
    // that did the comparing.
    bool seen = prefix_ties;
    prefix_ties = false;
    return seen;
}

int collated_wide(line_rec_t* a, line_rec_t* b, int64_t depth, int flags) {
    if (!(flags & COLL_LINES_ONLY)) {
        int decided;
        int r = compare_keys(a, b, depth, &decided);
        if (decided) return r;
        if (field_key_truncated(a)) {
            // The keys agree as far as they go: the rest of the transforms decides,
            // and the whole-line transform is that same transform.
            if (flags & COLL_PREFIX) {
                // The 0 returned here is not final: the note tells the caller that equal prefixes
                // may hide different lines.
                prefix_ties = true;
                return 0;
            }
            return compare_rests(a, b);
        }
        if (flags & COLL_KEYS_ONLY) return 0;
    }
    const wchar_t* x = collated_wide_text(a);
    const wchar_t* y = collated_wide_text(b);
    size_t lx = wcslen(x), ly = wcslen(y);
    size_t n = lx < ly ? lx : ly;
    int r = wmemcmp(x, y, n);
    if (r == 0) r = lx < ly ? -1 : (lx > ly ? 1 : 0);
    if (flags & COLL_REVERSE) r = -r;
    return r;
}

// The text itself is the key, so key and key_length are not read and the flags change nothing.
int collated_line(line_rec_t* a, line_rec_t* b, int64_t depth, int) {
    int64_t la = a->length, lb = b->length;
    int64_t n = la < lb ? la : lb;
    if (depth < n) {
        int r = memcmp(a->text + depth, b->text + depth, size_t(n - depth));
        if (r != 0) return r;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}
