// Wide keys: the same boundaries and conversions over wide characters, in 32-bit units.
//
// Each unit is stored as a code whose byte order is the units' order: a unit below
// 0x8000 as its two bytes, most significant first; any other as the byte 0x80 and its
// four bytes. No code is the beginning of another, so byte-wise comparison of keys is
// the comparison of their unit sequences; most units (collation weights, digits, the
// terminator) take two bytes instead of four.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "sort/field.h"
#include "sort/field_locale.h"
#include "sort/memory.h"

static inline wchar_t separator_wide(uint64_t separator) {
    return wchar_t(separator >> 32);
}
static inline const wchar_t* wtext(const line_rec_t* line) {
    return reinterpret_cast<const wchar_t*>(line->text);
}

static inline int64_t code_size(uint32_t u) {
    return u < 0x8000 ? 2 : 5;
}

// Stores one unit's code; the bytes written.
static inline int64_t put_unit(char* at, uint32_t u) {
    auto* b = reinterpret_cast<unsigned char*>(at);
    if (u < 0x8000) {
        b[0] = (unsigned char)(u >> 8);
        b[1] = (unsigned char)u;
        return 2;
    }
    b[0] = 0x80;
    b[1] = (unsigned char)(u >> 24);
    b[2] = (unsigned char)(u >> 16);
    b[3] = (unsigned char)(u >> 8);
    b[4] = (unsigned char)u;
    return 5;
}

// Reads one unit's code; the bytes read.
static inline int64_t get_unit(const char* at, uint32_t* u) {
    auto* b = reinterpret_cast<const unsigned char*>(at);
    if (b[0] != 0x80) {
        *u = uint32_t(b[0]) << 8 | b[1];
        return 2;
    }
    *u = uint32_t(b[1]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 8 | b[4];
    return 5;
}

int64_t field_boundary_wide(field_t* key, line_rec_t* line, int is_end, int skip_blanks) {
    int64_t len = line->length;
    if (is_end && key->end_field == -1) return len;
    const wchar_t* t = wtext(line);
    int32_t f = is_end ? key->end_field : key->start_field;
    int64_t o = is_end ? key->end_offset : key->start_offset;
    int64_t p = 0;
    for (int32_t i = 0; i < f && p < len; i++) {
        while (p < len && is_blank_wide(t[p])) p++;
        while (p < len && !is_blank_wide(t[p])) p++;
    }
    if (skip_blanks && (!is_end || o > 0))
        while (p < len && is_blank_wide(t[p])) p++;
    int64_t r = p + o;
    if (r < 0) r = 0;
    return r < len ? r : len;
}

int64_t field_boundary_tab_wide(field_t* key, line_rec_t* line, int is_end, int skip_blanks,
                                wchar_t separator) {
    int64_t len = line->length;
    if (is_end && key->end_field == -1) return len;
    const wchar_t* t = wtext(line);
    int32_t f = is_end ? key->end_field : key->start_field;
    int64_t o = is_end ? key->end_offset : key->start_offset;
    int64_t p = 0;
    for (int32_t i = 0; i < f; i++) {
        const wchar_t* q = p < len ? wmemchr(t + p, separator, size_t(len - p)) : nullptr;
        if (q == nullptr) return len;
        p = q - t + 1;
    }
    if (skip_blanks && (!is_end || o > 0))
        while (p < len && is_blank_wide(t[p])) p++;
    // An end without offset lies on the f-th separator, even when the line ends
    // right after it: the separator never belongs to the field.
    if (is_end && o == 0 && f > 0) return p - 1;
    int64_t r = p + o;
    if (r >= len) return len;
    if (is_end && o == 0) return r - 1;
    return r;
}

static thread_local wchar_t* wscratch;  // the field's characters, 0-terminated
static thread_local size_t wscratch_size;

static wchar_t* grow(wchar_t*& buf, size_t& size, size_t n) {
    if (n > size) {
        size = n < 256 ? 256 : n * 2;
        buf = static_cast<wchar_t*>(safe_realloc(buf, size * sizeof(wchar_t)));
    }
    return buf;
}

static thread_local wchar_t* wxfrm;  // the transform's output
static thread_local size_t wxfrm_size;

// Transforms the 0-terminated wide text s (n characters) into wxfrm; its length in units.
static size_t transform(const wchar_t* s, size_t n) {
    size_t want = n * 5 + 16;
    for (;;) {
        grow(wxfrm, wxfrm_size, want);
        size_t r = wcsxfrm(wxfrm, s, wxfrm_size);
        if (r < wxfrm_size) return r;
        want = r + 1;
    }
}

// Units of a whole-line key kept in the key itself (0: all of them). A longer
// transform keeps its first units and then the marker unit 0xFFFFFFFF: keys that
// differ there are ordered by them as the whole transforms would be; keys that agree
// to the end are ordered by the rest of their transforms, computed again when needed.
// The marker orders such a key after a whole key that is exactly its leading units
// (no whole key has more units).
static size_t prefix_units;
// Units of a field's transform kept in the key: all of them when the key ends with the
// line's transform (which alone is cut then), else those of the whole-line key.
static size_t field_units;
// The key ends with the line's transform, cut to prefix_units (field_set_line_in_key).
static bool line_segment;
static thread_local int64_t left_out;   // rest bytes (and their header) of the last key built
static thread_local size_t last_units;  // units of the last transform that was cut

void field_set_wide_prefix(bool yes) {
    prefix_units = yes ? 32 : 0;
    field_units = line_segment ? 0 : prefix_units;
}

void field_set_line_in_key(bool yes) {
    line_segment = yes;
    field_set_wide_prefix(yes || prefix_units != 0);
}

int64_t field_key_left_out() {
    return left_out;
}

bool field_key_truncated(const line_rec_t* line) {
    // The marker and the terminator end the key. A whole key ends so only when its
    // transform ends with the unit 0xFFFFFFFF; taking it for truncated then costs a
    // comparison of whole transforms, which orders it all the same.
    if (prefix_units == 0 || line->key_length < int64_t(2 * prefix_units + 7)) return false;
    auto* e = reinterpret_cast<const unsigned char*>(line->key + line->key_length - 7);
    return e[0] == 0x80 && e[1] == 0xFF && e[2] == 0xFF && e[3] == 0xFF && e[4] == 0xFF;
}

// The bytes of the codes of the n units at w (without a terminator).
static int64_t codes_size(const wchar_t* w, size_t n) {
    size_t small = 0, i = 0;
#ifdef __SSE2__
    // Four units at a time: those below 0x8000 take two bytes, the others five.
    __m128i count = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        count = _mm_sub_epi32(count, _mm_cmpeq_epi32(_mm_srli_epi32(v, 15), zero));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), count);
    small = size_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; i < n; i++) small += uint32_t(w[i]) < 0x8000;
    return int64_t(2 * small + 5 * (n - small));
}

// The codes of wxfrm[from, r) and a terminator at dst; their bytes.
static int64_t put_units(char* dst, size_t from, size_t r) {
    int64_t used = 0;
    for (size_t i = from; i < r; i++) used += put_unit(dst + used, uint32_t(wxfrm[i]));
    return used + put_unit(dst + used, 0);
}

int64_t field_key_rest(const line_rec_t* line, char* dst, int64_t room) {
    const wchar_t* t = wtext(line);
    size_t r = transform(t, wcslen(t));
    size_t from = r < prefix_units ? r : prefix_units;
    if (codes_size(wxfrm + from, r - from) + 2 > room) return -1;
    return put_units(dst, from, r);
}

int64_t field_key_store_rest(char* dst) {
    int64_t n = put_units(dst + 8, prefix_units, last_units);
    memcpy(dst, &n, 8);
    return 8 + n;
}

void field_keep_transform(line_rec_t* line) {
    if (left_out == 0) return;
    release_collated(line);
    size_t bytes = (last_units + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(safe_realloc(nullptr, bytes));
    wmemcpy(copy, wxfrm, last_units);
    copy[last_units] = 0;
    line->collated = copy;
}

int compare_whole_wide(const line_rec_t* a, const line_rec_t* b) {
    const wchar_t* x = wtext(a);
    const wchar_t* y = wtext(b);
    if (a->length == b->length && wmemcmp(x, y, size_t(a->length)) == 0) return 0;
    static thread_local wchar_t* first;
    static thread_local size_t first_size;
    size_t la = transform(x, wcslen(x));
    std::swap(first, wxfrm);
    std::swap(first_size, wxfrm_size);
    size_t lb = transform(y, wcslen(y));
    // Units compare as the key codes order them: unsigned.
    size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; i++) {
        uint32_t u = uint32_t(first[i]), v = uint32_t(wxfrm[i]);
        if (u != v) return u < v ? -1 : 1;
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Whether all n units at w are below 0x8000 (two-byte codes).
static bool all_small(const wchar_t* w, size_t n) {
    uint32_t any = 0;
    for (size_t i = 0; i < n; i++) any |= uint32_t(w[i]);
    return any < 0x8000;
}

// The two-byte codes of n units below 0x8000, most significant byte first.
static void put_small_units(char* at, const wchar_t* w, size_t n) {
    auto* b = reinterpret_cast<unsigned char*>(at);
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 8 <= n; i += 8) {
        auto* p = reinterpret_cast<const __m128i*>(w + i);
        __m128i v = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 2 * i), v);
    }
#endif
    for (; i < n; i++) {
        b[2 * i] = (unsigned char)(uint32_t(w[i]) >> 8);
        b[2 * i + 1] = (unsigned char)w[i];
    }
}

// Transforms the 0-terminated wide text s (n characters) into unit codes at
// key + position, the first `keep` units of it (0: all) and the marker after them when
// it is longer; the bytes written, or -1 when they (and a terminator) do not fit.
static int64_t convert_wide_text(line_rec_t* line, const wchar_t* s, size_t n, int64_t position,
                                 size_t keep) {
    int64_t room = line->key_capacity - position;
    left_out = 0;
    if (room <= 0) return -1;
    size_t r = transform(s, n);
    bool cut = keep != 0 && r > keep;
    if (cut) {
        left_out = 8 + codes_size(wxfrm + keep, r - keep) + 2;
        last_units = r;
        r = keep;
    }
    int64_t marker = cut ? 5 : 0;
    if (int64_t(2 * r) + marker >= room) return -1;
    char* at = line->key + position;
    int64_t used;
    if (all_small(wxfrm, r)) {
        // Every unit takes two bytes: the common case.
        put_small_units(at, wxfrm, r);
        used = int64_t(2 * r);
    } else {
        used = 0;
        for (size_t i = 0; i < r; i++) {
            uint32_t u = uint32_t(wxfrm[i]);
            if (u >= 0x8000 && used + 5 + 2 * int64_t(r - i - 1) + marker >= room) return -1;
            used += put_unit(at + used, u);
        }
    }
    if (cut) used += put_unit(at + used, 0xFFFFFFFFu);
    return used;
}

int64_t field_convert_alpha_wide(field_t* key, line_rec_t* line, uint64_t, int64_t start,
                                 int64_t length, int64_t position) {
    const wchar_t* t = wtext(line) + start;
    if (!(key->options & (FIELD_IGNORE | FIELD_DICTIONARY | FIELD_FOLD)) &&
        start + length == line->length && t[length] == 0)
        return convert_wide_text(line, t, size_t(length), position,
                                 field_units);  // already terminated
    wchar_t* s = grow(wscratch, wscratch_size, size_t(length) + 1);
    size_t n = 0;
    for (int64_t i = 0; i < length; i++) {
        wint_t c = wint_t(t[i]);
        if ((key->options & FIELD_IGNORE) && !iswprint(c)) continue;
        if ((key->options & FIELD_DICTIONARY) && !iswalnum(c) && !iswspace(c)) continue;
        if (key->options & FIELD_FOLD) c = towupper(c);
        s[n++] = wchar_t(c);
    }
    s[n] = 0;
    return convert_wide_text(line, s, n, position, field_units);
}

int64_t field_convert_month_wide(field_t*, line_rec_t* line, uint64_t separator, int64_t start,
                                 int64_t length, int64_t position) {
    if (line->key_capacity - position < 2) return -1;
    const wchar_t* c = wtext(line) + start;
    int64_t i = 0;
    wchar_t sep = separator_wide(separator);
    if (sep != 0 && length > 0 && c[0] == sep) i++;
    while (i < length && is_blank_wide(c[i])) i++;
    wchar_t name[21];
    int64_t m = length - i < 20 ? length - i : 20;
    for (int64_t j = 0; j < m; j++) name[j] = wchar_t(towupper(wint_t(c[i + j])));
    name[m] = 0;
    for (int month = 0; month < 12; month++) {
        size_t n = field_locale.month_wide_length[month];
        if (n != 0 && wcsncmp(name, field_locale.month_wide[month], n) == 0) {
            return put_unit(line->key + position, uint32_t(month + 2));
        }
    }
    int64_t marker = put_unit(line->key + position, 1);
    wchar_t* s = grow(wscratch, wscratch_size, size_t(length) + 1);
    wmemcpy(s, c, size_t(length));
    s[length] = 0;
    int64_t r = convert_wide_text(line, s, size_t(length), position + marker, field_units);
    return r < 0 ? -1 : r + marker;
}

int64_t field_convert_numeric_wide(field_t*, line_rec_t* line, uint64_t separator, int64_t start,
                                   int64_t length, int64_t position) {
    const field_locale_t& L = field_locale;
    const wchar_t* c = wtext(line) + start;
    int64_t n = length, i = 0;
    wchar_t sep = separator_wide(separator);
    if (sep != 0 && n > 0 && c[0] == sep) i++;
    while (i < n && is_blank_wide(c[i])) i++;
    int64_t room = line->key_capacity - position;
    char* out = line->key + position;
    bool negative = false;
    if (i < n && c[i] == L'-') negative = true, i++;
    auto is_sep = [&](wchar_t ch) {
        return (L.w_thousands_sep != 0 && ch == L.w_thousands_sep) ||
               (L.w_mon_thousands_sep != 0 && ch == L.w_mon_thousands_sep);
    };
    auto is_digit = [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; };
    int64_t nd = 0, integer_digits = 0;
    bool nonzero = false;
    static thread_local uint32_t* digit_buf;
    static thread_local size_t digit_size;
    if (size_t(n - i + 3) > digit_size) {
        digit_size = size_t(n - i + 3) * 2;
        digit_buf = static_cast<uint32_t*>(safe_realloc(digit_buf, digit_size * sizeof(uint32_t)));
    }
    uint32_t* digits = digit_buf;
    for (; i < n; i++) {
        wchar_t ch = c[i];
        if (is_sep(ch)) continue;
        if (!is_digit(ch)) break;
        if (ch == L'0' && integer_digits == 0) continue;
        digits[nd++] = uint32_t(ch);
        integer_digits++;
        nonzero = true;
    }
    bool radix = false;
    if (i < n) {
        if (c[i] == L.w_decimal_point) {
            radix = true;
            i++;
        } else if (L.w_mon_decimal_point != 0 && i + 1 < n && c[i + 1] == L.w_mon_decimal_point) {
            radix = true;
            i += 2;
        }
    }
    if (radix) {
        digits[nd++] = uint32_t(L.w_decimal_point);
        for (; i < n; i++) {
            wchar_t ch = c[i];
            if (is_sep(ch)) continue;
            if (!is_digit(ch)) break;
            digits[nd++] = uint32_t(ch);
            if (ch != L'0') nonzero = true;
        }
    }
    if (!nonzero) {
        if (6 + 2 > room) return -1;
        put_unit(out, '1');
        put_unit(out + 2, 0);
        put_unit(out + 4, '0');
        return 6;
    }
    int32_t exponent = int32_t(integer_digits);
    if (negative) {
        for (int64_t j = 0; j < nd; j++)
            if (is_digit(wchar_t(digits[j]))) digits[j] = uint32_t('9' - (digits[j] - '0'));
        digits[nd++] = 0x7FFFFFFF;
        exponent = -exponent - 2;
    }
    int64_t size = 2 + code_size(uint32_t(exponent)) + 2;
    for (int64_t j = 0; j < nd; j++) size += code_size(digits[j]);
    if (size > room) return -1;
    int64_t used = put_unit(out, negative ? '0' : '2');
    used += put_unit(out + used, uint32_t(exponent));
    for (int64_t j = 0; j < nd; j++) used += put_unit(out + used, digits[j]);
    return used;
}

int64_t field_convert_wide(field_t* keys, line_rec_t* line, int mode, uint64_t separator) {
    wchar_t sep = separator_wide(separator);
    int64_t pos = 0;
    left_out = 0;
    for (field_t* k = keys; k != nullptr; k = k->next) {
        int64_t start, end;
        if (sep != 0) {
            start = field_boundary_tab_wide(k, line, FIELD_EDGE_START,
                                            k->options & FIELD_BLANK_START, sep);
            end =
                field_boundary_tab_wide(k, line, FIELD_EDGE_END, k->options & FIELD_BLANK_END, sep);
        } else {
            start = field_boundary_wide(k, line, FIELD_EDGE_START, k->options & FIELD_BLANK_START);
            end = field_boundary_wide(k, line, FIELD_EDGE_END, k->options & FIELD_BLANK_END);
        }
        int64_t n = 0;
        if (end - start > 0 || k->type == FIELD_NUMERIC) {
            int64_t len = end - start > 0 ? end - start : 0;
            if (start > line->length) start = line->length;
            for (;;) {
                n = k->conversion(k, line, separator, start, len, pos);
                if (n >= 0) break;
                if (mode == KEY_IN_PLACE) return -1;
                grow_key(line);
            }
        }
        if (k->options & FIELD_REVERSE) {
            // Each unit u becomes 0x7FFFFFFF - u, and the unit 0x7FFFFFFF follows.
            static thread_local uint32_t* reversed;
            static thread_local size_t reversed_size;
            if (size_t(n / 2 + 1) > reversed_size) {
                reversed_size = size_t(n / 2 + 1) * 2;
                reversed = static_cast<uint32_t*>(
                    safe_realloc(reversed, reversed_size * sizeof(uint32_t)));
            }
            int64_t count = 0;
            for (int64_t j = 0; j < n; count++) {
                uint32_t u;
                j += get_unit(line->key + pos + j, &u);
                reversed[count] = 0x7FFFFFFFu - u;
            }
            int64_t size = 5 * (count + 1);
            while (pos + size + 2 > line->key_capacity) {
                if (mode == KEY_IN_PLACE) return -1;
                grow_key(line);
            }
            int64_t used = 0;
            for (int64_t j = 0; j < count; j++)
                used += put_unit(line->key + pos + used, reversed[j]);
            used += put_unit(line->key + pos + used, 0x7FFFFFFF);
            n = used;
        }
        while (pos + n + 2 > line->key_capacity) {
            if (mode == KEY_IN_PLACE) return -1;
            grow_key(line);
        }
        put_unit(line->key + pos + n, 0);
        pos += n + 2;
    }
    if (line_segment) {
        // The line's transform after the keys decides between equal keys, as the
        // comparison of whole lines would.
        int64_t n;
        while ((n = convert_wide_text(line, wtext(line), size_t(line->length), pos, prefix_units)) <
                   0 ||
               pos + n + 2 > line->key_capacity) {
            if (mode == KEY_IN_PLACE) return -1;
            grow_key(line);
        }
        put_unit(line->key + pos + n, 0);
        pos += n + 2;
    }
    line->key_length = pos;
    return pos;
}
