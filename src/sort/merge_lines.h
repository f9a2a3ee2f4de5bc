// The merge of mapped inputs whose keys are their whole lines, compared byte by byte.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "sort/stream.h"

// Merges the primed mapped streams (each with a current line) into out, whose lines go
// unchanged through the output buffer; with unique, a line equal to the one written
// before it is left out. Each stream is left at its end (STREAM_EOS).
void merge_mapped_lines(stream_t* const* streams, size_t count, stream_t* out, bool unique);
// The same merge by all workers, into out, a regular file at position base (lines as they
// are, none left out): false when it does not gain or a last line lacks its newline.
bool merge_mapped_lines_in_parallel(stream_t* const* streams, size_t count, stream_t* out,
                                    off_t base);
