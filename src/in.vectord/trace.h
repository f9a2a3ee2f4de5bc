// Trace output of the daemon: the trace stream and the action trace lines.
#pragma once

#include <netinet/in.h>

#include <cstdio>
#include <string>

namespace vectord {

struct rt_entry;

// Opens `path` for appending as the trace stream (unless one is open, or the path
// exists and is not a regular file); standard output and error then go there too.
void traceon(const char* path);
// Makes `fp` the trace stream (unless one is open), with standard output and error.
void traceonfp(FILE* fp);
// With a trace stream: "<Mon dd hh:mm:ss> <action> " and the route, if any.
void traceaction(FILE* fp, const char* action, const rt_entry* rt);
// The standard IPv6 text form of an address.
std::string addr_text(const in6_addr& a);

}  // namespace vectord
