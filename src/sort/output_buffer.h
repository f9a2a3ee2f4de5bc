// The output buffer shared by the byte and wide writers: 32768 bytes and a fill count.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct output_buffer_t {
    static constexpr size_t capacity = 32768;
    char data[capacity];
    size_t fill;
};

// The buffer of the thread; it belongs to one output at a time, and cxwrite (stream.h)
// writes it out whenever it is full and more bytes follow. Writers that fill it directly
// must leave it no fuller than that.
extern thread_local output_buffer_t output_buffer;

// Where a worker's output buffer goes instead of its descriptor: positioned writes into
// the file from `offset` on. A failed write is noted in `error` (the bytes are dropped and
// the writers go on), for the main thread to report.
struct output_sink_t {
    int fd;
    off_t offset;
    int error;
};
// Sends the calling thread's output to sink (none: back to the descriptors).
void set_output_sink(output_sink_t* sink);
