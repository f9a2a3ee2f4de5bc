// Fuzz target: core files, from their ELF headers and notes to memory reads and the object list.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "platform/grip/fuzz_core_input.h"
#include "platform/grip/grip.h"

namespace {

// Adding the register test to the sink makes the target read each record it is handed; the 0
// returned keeps the iteration going to the last LWP.
int lwp_count(void* datum, const grip_rec::lwpstatus_t* lwp) {
    *static_cast<long*>(datum) += lwp->pr_reg[grip_rec::R_PC] != 0;
    return 0;
}

int object_seen(void* datum, const grip_map_t* map, const char* name) {
    *static_cast<long*>(datum) += static_cast<long>(map->pr_vaddr & 1) + (name[0] == '/');
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    grip_handle* h = grab_core_bytes(data, size);
    if (!h) return 0;
    long sink = 0;
    const procfs::psinfo_t* ps = grip_psinfo(h);
    grip_lwp_iter(h, lwp_count, &sink);
    const grip_auxv_t* auxv = nullptr;
    // Success means a vector ended by type 0, so the loop needs no bound. Each value, whatever its
    // type, then serves as a string address, which sends reads to places the input chose.
    if (grip_auxv(h, &auxv) == 0)
        for (size_t i = 0; auxv[i].a_type != 0; ++i) {
            char buf[64];
            grip_read_string(h, buf, sizeof buf, auxv[i].a_val);
        }
    char buf[256];
    grip_read(h, buf, sizeof buf, ps->pr_argv);
    grip_read_string(h, buf, sizeof buf, ps->pr_envp);
    grip_linkdb_agent(h);
    grip_object_iter(h, object_seen, &sink);
    grip_release(h, 0);
    // The mask makes the result 0 whatever the sink holds, while the sums still count as used.
    return static_cast<int>(sink & 0);
}
