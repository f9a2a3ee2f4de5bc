// The operations of each stream kind, gathered into the kinds' tables.
#pragma once

#include "sort/stream.h"

// Declares the functions that fill the operation tables, so that the tables can name readers and
// writers defined elsewhere.
int stream_array_is_closable(stream_t*);
int stream_array_close(stream_t*);
int stream_array_eos(stream_t*);
int stream_array_fetch(stream_t*);
int stream_array_free(stream_t*);
int stream_array_prime(stream_t*);

int stream_mmap_is_closable(stream_t*);
int stream_mmap_close(stream_t*);
int stream_mmap_eos(stream_t*);
int stream_mmap_fetch(stream_t*);
int stream_mmap_free(stream_t*);
int stream_mmap_prime(stream_t*);

int stream_stdio_is_closable(stream_t*);
int stream_stdio_close(stream_t*);
int stream_stdio_eos(stream_t*);
int stream_stdio_fetch(stream_t*);
int stream_stdio_free(stream_t*);
int stream_stdio_prime(stream_t*);
// The wide kind has its own functions only where characters are read or written; what concerns the
// file and its buffer comes from the stdio kind.
int stream_wide_eos(stream_t*);
int stream_wide_fetch(stream_t*);
int stream_wide_prime(stream_t*);

void stream_stdio_flush(stream_t*);
int stream_stdio_open_for_write(stream_t*);
void stream_stdio_put_line(stream_t*, line_rec_t*);
void stream_stdio_send_eol(stream_t*);
void stream_wide_put_line(stream_t*, line_rec_t*);
void stream_wide_send_eol(stream_t*);
void stream_stdio_unlink(stream_t*);
