// The small formatters of the report's columns.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace taskmon {

// Each writes into buf of `size` bytes with snprintf's cutting.
void Format_size(char* buf, size_t size, uint64_t kilobytes);  // "%4d%c": K, M, G or T
void Format_time(char* buf, size_t size, uint64_t seconds);    // "%3d:%2.2d:%2.2d"
void Format_pct(char* buf, size_t size, float value);          // 0..100, one decimal below 9.95
void Format_num(char* buf, size_t size, int32_t n);            // "%3d", "%2dK", ".%1dM"
void Format_state(char* buf, size_t size, char state, int processor);
// The project name ("%-28s") or the ID ("%-6ld").
void getprojname(char* buf, size_t size, int32_t projid);
// Ends the executable name at its 16th byte and removes what is not printable.
void stripfname(char* name);

}  // namespace taskmon
