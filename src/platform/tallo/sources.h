// The two sources of records and the clock their times come from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/tallo/tallo_records.h"

namespace tallo {

// This machine's figures, from /proc and /sys.
std::unique_ptr<source> make_live_source();
// The records of a chain file.
std::unique_ptr<source> make_chain_file_source(const std::string& path);

// Nanoseconds of the monotonic clock.
std::int64_t monotonic_ns();

}  // namespace tallo
