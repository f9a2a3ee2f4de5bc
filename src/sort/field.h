// Key fields: parsing key definitions, building line keys and comparing lines.
#pragma once

#include <cstdint>

#include "sort/settings.h"

enum : uint32_t { FIELD_TEXT = 0, FIELD_MONTH = 1, FIELD_NUMERIC = 2 };
enum : uint32_t {
    FIELD_DICTIONARY = 0x1,
    FIELD_FOLD = 0x2,
    FIELD_IGNORE = 0x4,
    FIELD_BLANK_START = 0x8,
    FIELD_BLANK_END = 0x10,
    FIELD_REVERSE = 0x20,
    FIELD_OWN = 0x40,
};
// Comparison flags of collated.
// COLL_PREFIX (the internal sort): truncated keys that agree count as equal, and
// collated_prefix_ties notes that this happened.
enum : int { COLL_KEYS_ONLY = 1, COLL_LINES_ONLY = 2, COLL_REVERSE = 4, COLL_PREFIX = 8 };

// Writes the converted field at key + position; returns the bytes written or -1.
using field_conversion_t = int64_t (*)(field_t* key, line_rec_t* line, uint64_t separator,
                                       int64_t start, int64_t length, int64_t position);

struct field_t {
    field_t* next;
    field_conversion_t conversion;
    uint32_t type;
    int32_t start_field;
    int64_t start_offset;
    int32_t end_field;
    int64_t end_offset;
    uint32_t options;
};

field_t* field_new(const sort_t* settings);
void field_delete(field_t* f);
void field_add_to_chain(field_t** head, field_t* f);

void field_parse_keydef(sort_t* settings, const char* text);
int field_parse_obsolete(sort_t* settings, int argc, char** argv);
int field_parse_position(field_t* key, const char* text, int mode, int n);
void field_initialize(sort_t* settings);

int64_t field_convert_alpha_simple(field_t*, line_rec_t*, uint64_t, int64_t, int64_t, int64_t);
int64_t field_convert_alpha(field_t*, line_rec_t*, uint64_t, int64_t, int64_t, int64_t);
int64_t field_convert_month(field_t*, line_rec_t*, uint64_t, int64_t, int64_t, int64_t);
int64_t field_convert_numeric(field_t*, line_rec_t*, uint64_t, int64_t, int64_t, int64_t);
int64_t field_convert_alpha_wide(field_t*, line_rec_t*, uint64_t, int64_t, int64_t, int64_t);
int64_t field_convert_month_wide(field_t*, line_rec_t*, uint64_t, int64_t, int64_t, int64_t);
int64_t field_convert_numeric_wide(field_t*, line_rec_t*, uint64_t, int64_t, int64_t, int64_t);

// Which end of a key field_boundary finds.
enum : int { FIELD_EDGE_START = 0, FIELD_EDGE_END = 1 };

int64_t field_boundary(field_t* key, line_rec_t* line, int is_end, int skip_blanks);
int64_t field_boundary_tab(field_t* key, line_rec_t* line, int is_end, int skip_blanks,
                           char separator);
int64_t field_boundary_wide(field_t* key, line_rec_t* line, int is_end, int skip_blanks);
int64_t field_boundary_tab_wide(field_t* key, line_rec_t* line, int is_end, int skip_blanks,
                                wchar_t separator);

int64_t field_convert(field_t* keys, line_rec_t* line, int mode, uint64_t separator);
int64_t field_convert_wide(field_t* keys, line_rec_t* line, int mode, uint64_t separator);
// Builds the key of a whole-line copy key: nothing to build, the line is its key.
int64_t field_convert_line(field_t* keys, line_rec_t* line, int mode, uint64_t separator);

int collated(line_rec_t* a, line_rec_t* b, int64_t depth, int flags);
int collated_wide(line_rec_t* a, line_rec_t* b, int64_t depth, int flags);
// Compares two lines whose key is the line itself (C collation, one plain key).
int collated_line(line_rec_t* a, line_rec_t* b, int64_t depth, int flags);
// Whether a comparison under COLL_PREFIX met agreeing truncated keys since the last call.
bool collated_prefix_ties();
// Releases a record's collated text.
void release_collated(line_rec_t* line);

// Chooses each key's conversion function for the locale; ends the run on a bad type.
void field_choose_conversions(sort_t* settings);

// Whole-line keys in a multibyte locale (the plain key) keep only the leading units
// of long transforms; field_key_truncated tells such a key, and the comparisons
// complete it from the line when two agree.
void field_set_wide_prefix(bool yes);
// Wide keys end with the whole line's transform (cut as a whole-line key is), after the
// fields, whose transforms are then kept whole (settings' line_in_key).
void field_set_line_in_key(bool yes);
bool field_key_truncated(const line_rec_t* line);
// The bytes the last wide key left out: 0, or 8 plus the size field_key_rest writes.
int64_t field_key_left_out();
// Writes the codes of the units of the line's whole transform after those a
// truncated key keeps, and a terminator, at dst; the bytes, or -1 beyond room.
int64_t field_key_rest(const line_rec_t* line, char* dst, int64_t room);
// Stores at dst what field_key_rest writes for the last key built, when it was
// truncated, after its length (8 bytes); the bytes, as field_key_left_out said.
int64_t field_key_store_rest(char* dst);
// After building a truncated key in mode 1 (merge, -c): keeps the line's whole
// transform as its collated text, which ties of the key would otherwise compute again.
void field_keep_transform(line_rec_t* line);
// Sign of the comparison of the whole transforms of two lines (wide text).
int compare_whole_wide(const line_rec_t* a, const line_rec_t* b);

// Doubles a line's key buffer (key building in mode 1).
void grow_key(line_rec_t* line);
