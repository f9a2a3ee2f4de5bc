// Fuzz target: operand texts (process IDs, /proc paths) as the layer reads them.
#include <cstdint>
#include <string>

#include "platform/grip/grip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string operand(reinterpret_cast<const char*>(data), size);
    // Processes only: an operand never names a file to open here.
    procfs::psinfo_t ps;
    int err = 0;
    if (grip_arg_psinfo(operand.c_str(), GRIP_ARG_PROCESSES, &ps, &err) == 0 && ps.pr_pid <= 0)
        __builtin_trap();
    grip_unctrl_psinfo(&ps);
    return 0;
}
