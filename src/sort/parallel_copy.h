// The copy of a resident run to a file with all workers.
#pragma once

#include <sys/types.h>

#include "sort/stream.h"

// Writes the sorted array in to out with all workers when out takes lines as they are
// (or wide ones as UTF-8) and the array is large: into a regular file each piece goes
// straight to its place; elsewhere workers fill the buffers of the pieces that follow
// while those before are written. False when it is better copied line by line (nothing
// written then).
bool stream_copy_array_in_parallel(stream_t* in, stream_t* out);
// Where the output file stands, when it is a regular file that positioned writes may fill
// (not appending); -1 otherwise.
off_t positioned_output(int fd);
