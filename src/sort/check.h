// The sortedness check (-c).
#pragma once

#include "sort/settings.h"

// Checks the one input; exits 0 (in order), 1 (disorder, or equal keys with -u) or 2.
[[noreturn]] void check_if_sorted(sort_t* settings);
