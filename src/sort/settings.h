// The run settings record and the current-line record shared by every part of sort.
#pragma once

#include <cstddef>
#include <cstdint>

struct stream_t;
struct field_t;

// One line as a stream produces it; copied as a record, never with its text.
struct line_rec_t {
    char* text = nullptr;      // first character (bytes, or wchar_t in a wide stream)
    void* collated = nullptr;  // whole line transformed for collation, on demand; owned
    char* key = nullptr;       // key bytes
    int64_t length = 0;        // characters in the line; -1 = no line
    int64_t key_length = 0;    // bytes in the key; 0 = not built; -1 = awaits insertion
    int64_t key_capacity = 0;  // bytes available at key
};

// How a line conversion treats its key buffer: grown as the key needs (merge, check), or
// used as it is, -1 telling that the key does not fit (the internal sort's array).
enum : int { KEY_GROWS = 1, KEY_IN_PLACE = 2 };

// Builds the key of `line` in its key buffer (KEY_GROWS or KEY_IN_PLACE; -1 when it does
// not fit in place); the separator is in the high 32 bits.
using line_conversion_t = int64_t (*)(field_t* keys, line_rec_t* line, int mode,
                                      uint64_t separator);

// The one settings record of a run, filled by the command line.
struct sort_t {
    stream_t* inputs;
    const char* output_path;
    stream_t* output_guard;
    stream_t* temporaries;
    const char* temporary_directory;
    field_t* keys;
    line_conversion_t line_conversion;
    uint64_t memory_size;
    bool check;
    bool merge_only;
    bool unique;
    bool plain;
    uint32_t global_type;
    uint32_t global_options;
    uint32_t field_separator;  // single-byte: the byte in the top byte; wide: the character
    bool c_collation;
    bool single_byte;
    bool standard_input;
    bool standard_output;
    // The key is the whole line copied byte for byte (C collation, one plain key):
    // lines are then compared directly, without building keys.
    bool key_is_line;
    // Wide keys end with the whole line's transform (its leading units): equal keys then
    // mean lines equal in collation, and the keys alone order the lines (multibyte
    // locale, a month key, no -u, -c or global -r).
    bool line_in_key;
};

// Copies a line record (not its text).
inline void copy_line_rec(line_rec_t* to, const line_rec_t* from) {
    *to = *from;
}

// The separator argument of the line conversion functions.
inline uint64_t separator_arg(const sort_t* s) {
    return uint64_t(s->field_separator) << 32;
}
