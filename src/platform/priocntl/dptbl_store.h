// The persistent store of the real-time dispatcher table behind the priocntl layer.
#pragma once

#include <string>
#include <vector>

#include "platform/priocntl/priocntl.h"

namespace priocntl_layer {

// The store's path: $RT_DPTBL_STORE when set and not empty, else the default.
std::string dptbl_store_path();

// The default table for a clock of `ticks_per_second`.
std::vector<rt_dpent_t> default_dptbl(long ticks_per_second);

// The table that the store's bytes `data` hold: 0, or EINVAL for a damaged store (empty,
// no whole number of entries, more than 1000 entries, or a quantum neither positive nor
// RT_TQINF).
int dptbl_parse(const std::string& data, std::vector<rt_dpent_t>& out);

// Reads the stored table into `out`; the default table when there is no store.
// Returns 0, or an errno value (EINVAL for a damaged store, as for dptbl_parse).
int dptbl_read(std::vector<rt_dpent_t>& out);

// Replaces the stored table atomically, through an exclusive temporary beside it (a
// symbolic link at the store's name is written through).  Returns 0 or an errno value.
int dptbl_write(const std::vector<rt_dpent_t>& table);

}  // namespace priocntl_layer
