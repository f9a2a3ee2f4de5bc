// The internal sort: input lines into memory-bounded arrays, sorted into runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sort/stream.h"

// Forms all runs onto the settings' temporaries chain; the last stays in memory.
void internal_sort(sort_t* settings);
// What stream_insert reports: the array is full, or the input ended with room left.
enum : int { INSERT_ARRAY_FULL = 0, INSERT_INPUT_ENDED = 1 };
// Moves lines from the input into the array.
int stream_insert(sort_t* settings, stream_t* input, stream_t* array);
// Sorts n record pointers by key, then by whole line (flags as for collated). Of a
// truncated wide key (field.h), a key capacity beyond the key length says that the
// rest of the transform is stored right after the key, as field_key_store_rest puts it.

void sort_multikey(line_rec_t** records, size_t n, int64_t depth, collate_t compare, int flags);
// Sorts the n records stored contiguously at base; returns the sorted pointer table,
// which stays valid until the next call. spare_table, when given, is room for n entries
// of SORT_INDEX_BYTES that a sort by several threads may take for its work and table.
line_rec_t** sort_records_in_place(line_rec_t* base, size_t n, collate_t compare, int flags,
                                   line_rec_t** spare_table = nullptr);
// Free room that the sort may use for the rests of truncated keys (see field.h)
// during the next sort.
void sort_set_rest_area(char* area, size_t size);
// Whether keys are the lines themselves (set once by the run's start-up).
void sort_set_keys_are_lines(bool yes);
// Room in the array area kept per record for the sort's own index.
constexpr size_t SORT_INDEX_BYTES = 24;
