// Tools and output sections of the shell scenarios.
#include "seatwatchd/testing/scenario_output.h"

#include <unistd.h>

#include <sstream>

namespace seatwatch_fixture {

// Shell scenarios begin with this preamble and print "== name" headings, under which section later
// finds their output. The new /dev hides the system's devices, so /dev/null is made again before
// later commands redirect to it. ready tries 200 times with 0.05 s pauses, about ten seconds or
// more, before it gives up.
const char* const private_world = R"(set -u
now=$(date +%s)
ip link set lo up
mount -t tmpfs tmpfs /run && mkdir /run/rpcbind && chown _rpc /run/rpcbind || exit 3
mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 && mkdir /dev/pts || exit 3
touch -a -d @$((now - 3600)) /dev/pts/901
touch -a -d @$((now - 300)) /dev/console
rpcbind -f -w &
ready() { for i in $(seq 200); do rpcinfo -T "$1" localhost "$2" "$3" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
ready udp 100000 2 || { echo "rpcbind did not start"; exit 3; }
)";

bool have_tool(const std::string& tool) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (access((dir + tool).c_str(), X_OK) == 0) return true;
    return false;
}

std::vector<std::string> section(const std::string& out, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("== ", 0) == 0) {
            // Each heading ends the section before it; names must match in full, and repeated
            // headings add to one result.
            inside = line == "== " + name;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

}  // namespace seatwatch_fixture
