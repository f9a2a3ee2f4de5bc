// Key definitions: the -k form and the obsolescent +pos1 -pos2 form.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sort/field.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/option_scan.h"

// A key with no positions set, inheriting the global type and options when given the
// settings.
static field_t field_fresh(const sort_t* settings) {
    field_t f;
    memset(&f, 0, sizeof f);
    f.start_field = -1;
    f.start_offset = -1;
    f.end_field = -1;
    f.end_offset = -1;
    if (settings != nullptr) {
        f.type = settings->global_type;
        f.options = settings->global_options;
    }
    return f;
}

field_t* field_new(const sort_t* settings) {
    auto* f = static_cast<field_t*>(safe_realloc(nullptr, sizeof(field_t)));
    *f = field_fresh(settings);
    return f;
}

// Adds a copy of the key parsed so far to the settings' keys. The parsers build a key
// in place and allocate it only here, so that a definition ended by usage leaves nothing.
static void field_add_copy(sort_t* settings, const field_t& parsed) {
    field_t* key = field_new(nullptr);
    *key = parsed;
    field_add_to_chain(&settings->keys, key);
}

void field_delete(field_t* f) {
    safe_free(f);
}

void field_add_to_chain(field_t** head, field_t* f) {
    f->next = nullptr;
    while (*head != nullptr) head = &(*head)->next;
    *head = f;
}

// The decimal number in text[from, to), saturating.
static int64_t number(const char* text, int from, int to, int64_t limit) {
    int64_t v = 0;
    for (int i = from; i < to; i++) {
        int64_t d = text[i] - '0';
        // Tests before multiplying, so that v * 10 + d cannot overflow: with limit 2147483647 and
        // v 214748364, a 7 still fits, while an 8 gives the limit. Once there, v stays there.
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    return v;
}

// Applies a key modifier letter to the key, `blank` being the bit that b sets; false
// when the letter is no modifier.
static bool apply_modifier(field_t* key, int letter, uint32_t blank) {
    switch (letter) {
        case 'M':
            key->type = FIELD_MONTH;
            return true;
        case 'n':
            key->type = FIELD_NUMERIC;
            return true;
        case 'b':
            key->options |= blank;
            return true;
        case 'd':
            key->options |= FIELD_DICTIONARY;
            return true;
        case 'f':
            key->options |= FIELD_FOLD;
            return true;
        case 'i':
            key->options |= FIELD_IGNORE;
            return true;
        case 'r':
            key->options |= FIELD_REVERSE;
            return true;
        default:
            return false;
    }
}

int field_parse_position(field_t* key, const char* text, int mode, int n) {
    int dot = int(strcspn(text, "."));
    int digits = int(strspn(text, ".1234567890"));
    // The text can run on past n: in "2,3.4" with n 1, the dot at index 3 belongs to the end
    // position and must not count.
    if (dot > n) dot = n;
    if (digits > n) digits = n;
    int64_t m, c = 0;
    bool has_offset = false;
    if (dot < digits) {
        m = number(text, 0, dot, INT32_MAX);
        for (int i = dot + 1; i < digits; i++)
            if (!isdigit((unsigned char)text[i])) return 1;
        has_offset = digits > dot + 1;
        // Half the range leaves room to add the offset to a position in the line.
        c = number(text, dot + 1, digits, INT64_MAX / 2);
    } else {
        m = number(text, 0, digits, INT32_MAX);
    }
    bool start = (mode & 2) != 0;
    bool obsolete = (mode & 1) != 0;
    for (int i = digits; i < n; i++)
        if (!apply_modifier(key, text[i], start ? FIELD_BLANK_START : FIELD_BLANK_END)) usage();
    if (start) {
        key->start_field = int32_t(m);
        key->start_offset = c;
        // -k counts from 1, the stored start from 0: "2.3" becomes field 1, offset 2.
        if (!obsolete) {
            key->start_field = int32_t(m - 1);
            if (has_offset) key->start_offset = c - 1;
        }
    } else {
        key->end_field = int32_t(m);
        key->end_offset = c;
        // An end is exclusive, so its offset is not lowered: "4.5" stops 5 characters into field
        // 3, counted from 0, whereas "4" and "4.0" stop after 4 whole fields.
        if (!obsolete && has_offset && c != 0) key->end_field = int32_t(m - 1);
    }
    return 0;
}

// Whether a key text names its own modifiers (anything but digits, "." and ",").
static bool has_own_modifiers(const char* text) {
    return text[strspn(text, "0123456789.,")] != 0;
}

// The key a definition text starts: its own modifiers, or the global ones.
static field_t field_for(const sort_t* settings, const char* text) {
    if (!has_own_modifiers(text)) return field_fresh(settings);
    field_t key = field_fresh(nullptr);
    key.options = FIELD_OWN;
    return key;
}

void field_parse_keydef(sort_t* settings, const char* text) {
    int comma = int(strcspn(text, ","));
    field_t parsed = field_for(settings, text);
    field_t* key = &parsed;
    if (field_parse_position(key, text, 2, comma) != 0) usage();
    if (text[comma] == ',') {
        const char* rest = text + comma + 1;
        if (field_parse_position(key, rest, 0, int(strlen(rest))) != 0) usage();
    }
    if (key->start_field < 0) key->start_field = 0;
    if (key->start_offset < 0) key->start_offset = 0;
    if (key->end_field != -1 &&
        (key->start_field > key->end_field ||
         (key->start_field == key->end_field && key->start_offset >= key->end_offset)))
        return;
    field_add_copy(settings, parsed);
}

int field_parse_obsolete(sort_t* settings, int argc, char** argv) {
    const char* text = argv[scan.index] + 1;
    field_t parsed = field_for(settings, text);
    field_t* key = &parsed;
    if (field_parse_position(key, text, 3, int(strlen(text))) != 0) return 0;
    scan.index++;
    scan.next = 0;
    while (scan.index < argc) {
        const char* a = argv[scan.index];
        if (strlen(a) >= 2 && a[0] == '-' && isdigit((unsigned char)a[1])) {
            if (field_parse_position(key, a + 1, 1, int(strlen(a + 1))) != 0) usage();
            field_add_copy(settings, parsed);
            scan.index++;
            return 1;
        }
        int c = scan_getopt(argc, argv, "bdfiMnrcmuo:T:z:t:k:S:", true);
        if (apply_modifier(key, c, FIELD_BLANK_START)) continue;
        switch (c) {
            case 'c':
            case 'm':
            case 'u':
            case '?':
            case 'S':
            case 'T':
            case 'k':
            case 'o':
            case 't':
            case 'z':
                scan_rewind_option();
                field_add_copy(settings, parsed);
                return 1;
            case -1:
                field_add_copy(settings, parsed);
                return 1;
            default:
                die(_("INTERNAL: option parser error\n"));
        }
    }
    field_add_copy(settings, parsed);
    return 1;
}
