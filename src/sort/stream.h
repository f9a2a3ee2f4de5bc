// Line streams: every source and sink of lines, driven through one operation table.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sort/settings.h"

enum : uint32_t {
    STREAM_ARRAY = 0x1,
    STREAM_MMAP = 0x2,
    STREAM_STDIO = 0x4,
    STREAM_WIDE = 0x8,
    STREAM_OPEN = 0x10,
    STREAM_PRIMED = 0x20,
    STREAM_OUTPUT = 0x40,
    STREAM_EOS = 0x80,
    STREAM_STD = 0x100,
    STREAM_UNIQUE = 0x200,
    STREAM_OVERWRITE = 0x400,
    STREAM_TEMPORARY = 0x800,
    STREAM_RESIDENT = 0x1000,
    STREAM_HOLD_WARNING = 0x2000,  // a missing newline is noted (warning_owed), not reported
};
constexpr uint32_t STREAM_KIND_MASK = 0xf;

// What prime reports: a first line is ready, or the input has none.
enum : int { PRIME_LINE = 0, PRIME_EMPTY = 1 };
// What an accumulating fetch reports: a line is ready, or the buffer filled up first.
enum : int { FETCH_LINE = 0, FETCH_FULL = 1 };

// The eleven operations of a stream kind, in their fixed order.
struct stream_ops_t {
    int (*is_closable)(stream_t*);
    int (*close)(stream_t*);
    int (*eos)(stream_t*);
    int (*fetch)(stream_t*);
    void (*flush)(stream_t*);
    int (*free)(stream_t*);
    int (*open_for_write)(stream_t*);
    int (*prime)(stream_t*);
    void (*put_line)(stream_t*, line_rec_t*);
    void (*send_eol)(stream_t*);
    void (*unlink)(stream_t*);
};

struct stream_t {
    stream_t* owner;  // the array whose records point into this stream's buffer
    stream_t* previous;
    stream_t* next;
    char* path;
    line_rec_t line;
    stream_ops_t ops;
    FILE* file;                // stdio kinds
    int fd;                    // mmap kind and outputs; -1 when none
    line_rec_t** records;      // array kind: the table of record pointers
    char* stdio_buffer;        // stdio kinds: the buffer given to setvbuf
    size_t record_count;       // array kind
    size_t records_allocated;  // array kind: capacity of the table
    int64_t position;          // array kind: index of the current record
    char* buffer;
    size_t buffer_length;
    off_t size;
    int width;
    uint32_t flags;
    ino_t inode;
    dev_t device;
    bool partial;       // the current line was cut by the end of the buffer
    char* key_top;      // array kind: where the next key goes
    bool warning_owed;  // a missing newline met under STREAM_HOLD_WARNING
};

extern const stream_ops_t stream_array_ops;
extern const stream_ops_t stream_mmap_ops;
extern const stream_ops_t stream_stdio_ops;
extern const stream_ops_t stream_wide_ops;

stream_t* stream_new(uint32_t flags);
void stream_clear(stream_t* s);
void stream_set(stream_t* s, uint32_t v);
void stream_unset(stream_t* s, uint32_t v);
inline int stream_is_primed(const stream_t* s) {
    return (s->flags & STREAM_PRIMED) != 0;
}

void stream_add_file_to_chain(sort_t* settings, const char* path);
void stream_push_to_chain(stream_t** head, stream_t* s);
int stream_count_chain(stream_t* chain);
void stream_stat_chain(stream_t* chain);
void stream_close_all_previous(stream_t* s);
void stream_unlink_temporaries(stream_t* chain);
void stream_swap_buffer(stream_t* s, char** buffer, size_t* length);
void stream_set_size(stream_t* s, size_t bytes);
// Reports the input's missing newline (see STREAM_HOLD_WARNING).
void stream_warn_missing_newline(const stream_t* s);
// Whether the input's file is read byte by byte (single-byte stdio, or UTF-8 decoded
// here): its position then follows the bytes of the lines read.
bool stream_reads_bytes(const stream_t* s);
// Closes the file of an input read to its end whose buffer a run still points into;
// the buffer stays until the stream is freed.
void stream_release_file(stream_t* s);
// Opens an input: 1, or -1 when no file descriptor is available.
int stream_open_for_read(sort_t* settings, stream_t* s);

// The writers and the shared output buffer.
int cxwrite(int fd, const char* data, size_t n);
int wxwrite(int fd, const wchar_t* text, int64_t n);
void stream_stdio_put_line_unique(stream_t* s, line_rec_t* line);
void stream_wide_put_line_unique(stream_t* s, line_rec_t* line);
int stream_stdio_fetch_overwrite(stream_t* s);
int stream_wide_fetch_overwrite(stream_t* s);
// The comparison the unique writers use (set by the run's start-up).
using collate_t = int (*)(line_rec_t*, line_rec_t*, int64_t, int);
void stream_set_unique_compare(collate_t compare);
// The locale's character set is UTF-8: wide input and output are decoded and encoded
// directly rather than through the C library's converters.
void stream_set_utf8(bool yes);
void stream_set_utf8_output(bool yes);
bool stream_utf8_output();
// Forgets the kept key of the unique writers (a new output begins).
void stream_reset_unique();

// Reads one character ahead and pushes it back, so that end of file shows.
void trip_eof(FILE* f, bool wide);
