// Trace output of the daemon: the trace stream and the action trace lines.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "in.vectord/address.h"

namespace vectord {

struct rt_entry;

// Opens `path` for appending as the trace stream (unless one is open, or the path
// exists and is not a regular file), close-on-exec; standard output and error then go
// there too.
void traceon(const char* path);
// Makes `fp` the trace stream (unless one is open), with standard output and error.
void traceonfp(FILE* fp);
// With a trace stream: "<Mon dd hh:mm:ss> <action> " and the route, if any.
void traceaction(FILE* fp, const char* action, const rt_entry* rt);
// A bit and its name, for the flag and state lists of dumps and traces.
struct bit_name {
    std::uint32_t bit;
    const char* name;
};
// Writes the names of the bits set, the first as " NAME" and the rest as "|NAME"; " 0"
// when none is set.
void print_bit_names(FILE* fp, std::uint32_t bits, const bit_name* names, std::size_t count);

}  // namespace vectord
