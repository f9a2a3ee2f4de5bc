// The output buffer shared by the byte and wide writers: 32768 bytes and a fill count.
#pragma once

#include <cstddef>

struct output_buffer_t {
    static constexpr size_t capacity = 32768;
    char data[capacity];
    size_t fill;
};

// The one buffer of the program; it belongs to one output at a time, and cxwrite (stream.h)
// writes it out whenever it is full and more bytes follow. Writers that fill it directly
// must leave it no fuller than that.
extern output_buffer_t output_buffer;
