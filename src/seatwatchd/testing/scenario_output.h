// Shell scenarios of the end-to-end tests: whether a tool is installed, and the
// sections of what a scenario printed.
#pragma once

#include <string>
#include <vector>

namespace seatwatch_fixture {

// The start of a scenario run in namespaces of its own: loopback up, rpcbind on a
// private /run, a private /dev with /dev/pts/901 last read an hour ago and
// /dev/console five minutes ago, and `ready TRANSPORT PROGRAM VERSION`, which waits
// for a program to answer through the binder.  Exits 3 when it cannot be made.
extern const char* const private_world;

// True when `tool` is an executable in one of the system's program directories.
bool have_tool(const std::string& tool);

// The lines of `out` after the line "== name", up to the next "== " line.
std::vector<std::string> section(const std::string& out, const std::string& name);

}  // namespace seatwatch_fixture
