// The persistent store of the real-time dispatcher table behind the priocntl layer.
#pragma once

#include <string>
#include <vector>

#include "priocntl.h"

namespace priocntl_layer {

// The store's path: $RT_DPTBL_STORE when set and not empty, else the default.
std::string dptbl_store_path();

// The default table for a clock of `ticks_per_second`.
std::vector<rt_dpent_t> default_dptbl(long ticks_per_second);

// Reads the stored table into `out`; the default table when there is no store.
// Returns 0, or an errno value (EINVAL for a store whose size is no whole table).
int dptbl_read(std::vector<rt_dpent_t>& out);

// Replaces the stored table atomically.  Returns 0 or an errno value.
int dptbl_write(const std::vector<rt_dpent_t>& table);

}  // namespace priocntl_layer
