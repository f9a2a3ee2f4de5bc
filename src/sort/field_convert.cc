// Byte keys: field boundaries, the text, month and numeric conversions, key building.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "sort/field.h"
#include "sort/field_locale.h"
#include "sort/memory.h"
#include "sort/message.h"

// Turns the fields of a byte line into one key whose plain byte order is the wanted sort order.
// For each key field, field_convert finds the two ends with a boundary function, calls the
// conversion that field_choose_conversions must have set before, complements the bytes if
// reversed, and adds a zero byte. A conversion returns -1 when the key buffer is too small;
// depending on the mode the buffer then grows and the field is converted again, or the caller gets
// the -1. The separator travels in the top byte of a 64-bit value, where zero means that blanks
// divide the fields.
static inline char separator_byte(uint64_t separator) {
    return char(separator >> 56);
}

// Fields count from 0, and a field begins with the blanks before it: in "ab  cd" field 1 starts at
// 2, or at 4 when blanks are skipped. An end_field of -1 means the end of the line.
int64_t field_boundary(field_t* key, line_rec_t* line, int is_end, int skip_blanks) {
    int64_t len = line->length;
    if (is_end && key->end_field == -1) return len;
    const auto* t = reinterpret_cast<const unsigned char*>(line->text);
    int32_t f = is_end ? key->end_field : key->start_field;
    int64_t o = is_end ? key->end_offset : key->start_offset;
    int64_t p = 0;
    for (int32_t i = 0; i < f && p < len; i++) {
        while (p < len && is_blank_byte(t[p])) p++;
        while (p < len && !is_blank_byte(t[p])) p++;
    }
    // An end without offset stays right after the last field counted; skipping blanks there would
    // pull the gap before the next field into the key.
    if (skip_blanks && (!is_end || o > 0))
        while (p < len && is_blank_byte(t[p])) p++;
    int64_t r = p + o;
    if (r < 0) r = 0;
    return r < len ? r : len;
}

// Every separator counts, so two in a row enclose an empty field, and a line with too few gives
// its length. In "a:b:c" field 1 starts at 2, while an end at field 1 without offset is 1, leaving
// the separator out.
int64_t field_boundary_tab(field_t* key, line_rec_t* line, int is_end, int skip_blanks,
                           char separator) {
    int64_t len = line->length;
    if (is_end && key->end_field == -1) return len;
    const char* t = line->text;
    int32_t f = is_end ? key->end_field : key->start_field;
    int64_t o = is_end ? key->end_offset : key->start_offset;
    int64_t p = 0;
    for (int32_t i = 0; i < f; i++) {
        const void* q = p < len ? memchr(t + p, separator, size_t(len - p)) : nullptr;
        if (q == nullptr) return len;
        p = static_cast<const char*>(q) - t + 1;
    }
    if (skip_blanks && (!is_end || o > 0))
        while (p < len && is_blank_byte((unsigned char)t[p])) p++;
    // An end without offset lies on the f-th separator, even when the line ends
    // right after it: the separator never belongs to the field.
    if (is_end && o == 0 && f > 0) return p - 1;
    int64_t r = p + o;
    if (r >= len) return len;
    if (is_end && o == 0) return r - 1;
    return r;
}

// Module scratch for a field's bytes.
static thread_local char* scratch;
static thread_local size_t scratch_size;

static char* scratch_for(size_t n) {
    if (n > scratch_size) {
        scratch_size = n < 256 ? 256 : n * 2;
        scratch = static_cast<char*>(safe_realloc(scratch, scratch_size));
    }
    return scratch;
}

// The plain text conversion of n bytes at src into the key at position.
static int64_t convert_text(line_rec_t* line, const char* src, int64_t n, int64_t position) {
    int64_t room = line->key_capacity - position;
    if (field_locale.copy_collation) {
        // A field that exactly fills the room is refused, because field_convert still has to add
        // its zero byte: with 6 bytes of room, 5 fit and 6 do not.
        if (n >= room) return -1;
        memcpy(line->key + position, src, size_t(n));
        return n;
    }
    // src may be this same scratch, filled by field_convert_alpha. It asked for at least as many
    // bytes then, so this call cannot move the buffer and src stays valid.
    char* s = scratch_for(size_t(n) + 1);
    if (s != src) memmove(s, src, size_t(n));
    s[n] = 0;
    // A negative room would become a huge size in the cast below.
    if (room <= 0) return -1;
    size_t r = strxfrm(line->key + position, s, size_t(room));
    if (int64_t(r) >= room) return -1;
    return int64_t(r);
}

int64_t field_convert_alpha_simple(field_t*, line_rec_t* line, uint64_t, int64_t start,
                                   int64_t length, int64_t position) {
    return convert_text(line, line->text + start, length, position);
}

int64_t field_convert_alpha(field_t* key, line_rec_t* line, uint64_t, int64_t start, int64_t length,
                            int64_t position) {
    char* s = scratch_for(size_t(length) + 1);
    const auto* t = reinterpret_cast<const unsigned char*>(line->text + start);
    int64_t n = 0;
    for (int64_t i = 0; i < length; i++) {
        unsigned char c = t[i];
        if ((key->options & FIELD_IGNORE) && !isprint(c)) continue;
        if ((key->options & FIELD_DICTIONARY) && !isalnum(c) && !isspace(c)) continue;
        if (key->options & FIELD_FOLD) c = (unsigned char)toupper(c);
        s[n++] = char(c);
    }
    return convert_text(line, s, n, position);
}

int64_t field_convert_month(field_t*, line_rec_t* line, uint64_t separator, int64_t start,
                            int64_t length, int64_t position) {
    if (line->key_capacity - position < 1) return -1;
    const auto* c = reinterpret_cast<const unsigned char*>(line->text + start);
    int64_t i = 0;
    char sep = separator_byte(separator);
    if (sep != 0 && length > 0 && c[0] == (unsigned char)sep) i++;
    while (i < length && is_blank_byte(c[i])) i++;
    char name[21];
    int64_t m = length - i < 20 ? length - i : 20;
    for (int64_t j = 0; j < m; j++) name[j] = char(toupper(c[i + j]));
    name[m] = 0;
    for (int month = 0; month < 12; month++) {
        size_t n = field_locale.month_length[month];
        // A name of length 0 must be passed over, since strncmp over 0 bytes matches anything.
        // Only the name's own length is compared, so text may follow it.
        if (n != 0 && strncmp(name, field_locale.month[month], n) == 0) {
            // Months get the codes 2 to 13. Code 1 is left for text that names no month, which
            // thus sorts before them all and then by its own conversion.
            line->key[position] = char(month + 2);
            return 1;
        }
    }
    line->key[position] = 1;
    int64_t r = convert_text(line, line->text + start, length, position + 1);
    return r < 0 ? -1 : r + 1;
}

int64_t field_convert_numeric(field_t*, line_rec_t* line, uint64_t separator, int64_t start,
                              int64_t length, int64_t position) {
    const field_locale_t& L = field_locale;
    const auto* c = reinterpret_cast<const unsigned char*>(line->text + start);
    int64_t n = length, i = 0;
    char sep = separator_byte(separator);
    if (sep != 0 && n > 0 && c[0] == (unsigned char)sep) i++;
    while (i < n && is_blank_byte(c[i])) i++;
    int64_t room = line->key_capacity - position;
    // This one check covers all the writes below: five bytes of head, at most one byte for each
    // input byte left, and the closing 0xFF of a negative number.
    if (room < (n - i) + 8) return -1;
    auto* out = reinterpret_cast<unsigned char*>(line->key + position);
    bool negative = false;
    if (i < n && c[i] == '-') negative = true, i++;
    unsigned char* digits = out + 5;
    int64_t nd = 0, integer_digits = 0;
    bool nonzero = false;
    for (; i < n; i++) {
        int ch = c[i];
        if (ch == L.thousands_sep || ch == L.mon_thousands_sep) continue;
        if (!isdigit(ch)) break;
        // Leading zeros are dropped so that the digit count gives the magnitude: "007" and "7" get
        // the same key.
        if (ch == '0' && integer_digits == 0) continue;
        digits[nd++] = (unsigned char)ch;
        integer_digits++;
        nonzero = true;
    }
    bool radix = false;
    if (i < n) {
        if (c[i] == L.decimal_point) {
            radix = true;
            i++;
        } else if (L.mon_decimal_point >= 0 && i + 1 < n && c[i + 1] == L.mon_decimal_point) {
            radix = true;
            i += 2;
        }
    }
    if (radix) {
        digits[nd++] = (unsigned char)L.decimal_point;
        for (; i < n; i++) {
            int ch = c[i];
            if (ch == L.thousands_sep || ch == L.mon_thousands_sep) continue;
            if (!isdigit(ch)) break;
            digits[nd++] = (unsigned char)ch;
            if (ch != '0') nonzero = true;
        }
    }
    // Zero, an empty field and text without digits share one key, whose '1' sorts between the '0'
    // of negative numbers and the '2' of positive ones.
    if (!nonzero) {
        if (6 >= room) return -1;
        out[0] = '1';
        out[1] = out[2] = out[3] = out[4] = 0;
        out[5] = '0';
        return 6;
    }
    int32_t exponent = int32_t(integer_digits);
    if (negative) {
        for (int64_t j = 0; j < nd; j++)
            if (isdigit(digits[j])) digits[j] = (unsigned char)('9' - (digits[j] - '0'));
        // The 0xFF puts the shorter of two negative numbers last: -1 becomes "8" and 0xFF, -1.5
        // becomes "8.4" and 0xFF, and '.' is below 0xFF, so -1.5 comes first.
        digits[nd++] = 0xFF;
        // More integer digits must sort lower here: -12.5 gets -4 and -5 gets -3. Taking 2 off
        // keeps the value negative even for -0.5, whose plain 0 would sort below the others as
        // unsigned bytes.
        exponent = -exponent - 2;
    }
    out[0] = negative ? '0' : '2';
    uint32_t e = uint32_t(exponent);
    // The high byte goes first so that memcmp orders the counts as numbers. 12.5 becomes '2', the
    // bytes 0 0 0 2, then "12.5", 9 bytes in all.
    out[1] = (unsigned char)(e >> 24);
    out[2] = (unsigned char)(e >> 16);
    out[3] = (unsigned char)(e >> 8);
    out[4] = (unsigned char)e;
    int64_t len = 5 + nd;
    if (len >= room) return -1;
    return len;
}

// Doubles a line's key buffer (mode 1 key building).
void grow_key(line_rec_t* line) {
    // The floor also lets a capacity of 0 grow. The key may move, so pointers into it must be
    // taken again afterwards.
    int64_t capacity = line->key_capacity < 512 ? 1024 : line->key_capacity * 2;
    line->key = static_cast<char*>(safe_realloc(line->key, size_t(capacity)));
    line->key_capacity = capacity;
}

int64_t field_convert(field_t* keys, line_rec_t* line, int mode, uint64_t separator) {
    char sep = separator_byte(separator);
    int64_t pos = 0;
    for (field_t* k = keys; k != nullptr; k = k->next) {
        int64_t start, end;
        if (sep != 0) {
            start =
                field_boundary_tab(k, line, FIELD_EDGE_START, k->options & FIELD_BLANK_START, sep);
            end = field_boundary_tab(k, line, FIELD_EDGE_END, k->options & FIELD_BLANK_END, sep);
        } else {
            start = field_boundary(k, line, FIELD_EDGE_START, k->options & FIELD_BLANK_START);
            end = field_boundary(k, line, FIELD_EDGE_END, k->options & FIELD_BLANK_END);
        }
        int64_t n = 0;
        // An empty numeric field is still converted, so that it gets the key of zero; other empty
        // fields leave just the zero byte.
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
            // Room is needed for both the 0xFF and the zero byte after it.
            while (pos + n + 1 >= line->key_capacity) {
                if (mode == KEY_IN_PLACE) return -1;
                grow_key(line);
            }
            auto* b = reinterpret_cast<unsigned char*>(line->key + pos);
            for (int64_t j = 0; j < n; j++) b[j] = (unsigned char)(255 - b[j]);
            // The 0xFF makes a longer field sort before its own beginning: "ab" gives 9E 9D FF and
            // "a" gives 9E FF, in hexadecimal.
            b[n++] = 0xFF;
        }
        while (pos + n >= line->key_capacity) {
            if (mode == KEY_IN_PLACE) return -1;
            grow_key(line);
        }
        // The zero byte makes "a" sort before "ab" whatever the next field holds.
        line->key[pos + n] = 0;
        pos += n + 1;
    }
    line->key_length = pos;
    return pos;
}

int64_t field_convert_line(field_t*, line_rec_t* line, int, uint64_t) {
    // The length counts a terminator, as a copied key's would, but key itself is not filled, so
    // these records must be compared by collated_line.
    line->key_length = line->length + 1;
    return line->key_length;
}

void field_choose_conversions(sort_t* settings) {
    for (field_t* k = settings->keys; k != nullptr; k = k->next) {
        switch (k->type) {
            case FIELD_TEXT:
                // Only these three options change the text itself; field_convert handles the blank
                // and reverse options around the conversion.
                if (!settings->single_byte)
                    k->conversion = field_convert_alpha_wide;
                else if (k->options & (FIELD_DICTIONARY | FIELD_FOLD | FIELD_IGNORE))
                    k->conversion = field_convert_alpha;
                else
                    k->conversion = field_convert_alpha_simple;
                break;
            case FIELD_MONTH:
                k->conversion =
                    settings->single_byte ? field_convert_month : field_convert_month_wide;
                break;
            case FIELD_NUMERIC:
                k->conversion =
                    settings->single_byte ? field_convert_numeric : field_convert_numeric_wide;
                break;
            default:
                die(_("INTERNAL: field of type %d seen\n"), int(k->type));
        }
    }
}
