// The merge: runs (or, with -m, the inputs) into the output, in descriptor-limited passes.
#pragma once

#include "sort/stream.h"

// Produces the output; removes the guard copy and the temporaries.
void merge(sort_t* settings);
