// The merge: runs (or, with -m, the inputs) into the output, in descriptor-limited passes.
#pragma once

#include "sort/stream.h"

// Produces the output; removes the guard copy and the temporaries.
void merge(sort_t* settings);
// Writes the sorted array in to out with all workers when out takes lines as they are
// (or wide ones as UTF-8) and the array is large; false when it is better copied line by
// line (nothing written then).
bool stream_copy_array_in_parallel(stream_t* in, stream_t* out);
