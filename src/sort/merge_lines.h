// The merge of mapped inputs whose keys are their whole lines, compared byte by byte.
#pragma once

#include <cstddef>

#include "stream.h"

// Merges the primed mapped streams (each with a current line) into out, whose lines go
// unchanged through the output buffer; with unique, a line equal to the one written
// before it is left out. Each stream is left at its end (STREAM_EOS).
void merge_mapped_lines(stream_t* const* streams, size_t count, stream_t* out, bool unique);
