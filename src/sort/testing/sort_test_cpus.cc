// Linked into sort's end-to-end tests: with SORT_TEST_CPUS=1 in the environment the test
// process, and so every sort it starts, may run on one processor only (the first of its
// affinity mask), which makes sort use one thread.
#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace {

const bool limited = [] {
    const char* v = getenv("SORT_TEST_CPUS");
    if (v == nullptr || strcmp(v, "1") != 0) return false;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &set)) continue;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return sched_setaffinity(0, sizeof set, &set) == 0;
    }
    return false;
}();

}  // namespace
