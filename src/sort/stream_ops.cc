// The four operation tables of the stream kinds.
#include "sort/stream_kinds.h"

// Fills one table per stream kind, so that a caller can drive a stream without knowing its kind.
// Entries are matched to stream_ops_t by position alone, and several share a type, so two swapped
// ones would still compile. A null entry is an operation the kind lacks and must not be called.
const stream_ops_t stream_array_ops = {
    stream_array_is_closable,
    stream_array_close,
    stream_array_eos,
    stream_array_fetch,
    nullptr,
    stream_array_free,
    nullptr,
    stream_array_prime,
    nullptr,
    nullptr,
    nullptr,
};

const stream_ops_t stream_mmap_ops = {
    stream_mmap_is_closable, stream_mmap_close, stream_mmap_eos,   stream_mmap_fetch, nullptr,
    stream_mmap_free,        nullptr,           stream_mmap_prime, nullptr,           nullptr,
    stream_stdio_unlink,
};

const stream_ops_t stream_stdio_ops = {
    stream_stdio_is_closable,    stream_stdio_close,  stream_stdio_eos,
    stream_stdio_fetch,          stream_stdio_flush,  stream_stdio_free,
    stream_stdio_open_for_write, stream_stdio_prime,  stream_stdio_put_line,
    stream_stdio_send_eol,       stream_stdio_unlink,
};

const stream_ops_t stream_wide_ops = {
    stream_stdio_is_closable,    stream_stdio_close,  stream_wide_eos,
    stream_wide_fetch,           stream_stdio_flush,  stream_stdio_free,
    stream_stdio_open_for_write, stream_wide_prime,   stream_wide_put_line,
    stream_wide_send_eol,        stream_stdio_unlink,
};
