// Fuzz target: stack walks and symbol look-ups on core files, from every LWP's
// registers through the unwinder to the names of its frames.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/grip/fuzz_core_input.h"
#include "platform/grip/grip.h"

namespace {

using namespace grip_rec;

struct walk {
    grip_handle* handle;
    int frames;
    unsigned long sink;
};

int on_frame(void* datum, const prgregset_t regs, unsigned argc, const long* argv) {
    auto* w = static_cast<walk*>(datum);
    char name[64];
    grip_sym_t sym;
    for (uint64_t addr : {regs[R_NAME_PC], regs[R_PC]})
        if (grip_lookup_by_addr(w->handle, addr, name, sizeof name, &sym) == 0)
            w->sink += sym.st_value - addr + static_cast<unsigned char>(name[0]);
    w->sink += argc ? static_cast<unsigned long>(argv[0]) : 0;
    return ++w->frames >= 256;  // a loop of frames is walked this far, not for ever
}

int on_lwp(void* datum, const lwpstatus_t* lwp) {
    auto* w = static_cast<walk*>(datum);
    w->frames = 0;
    grip_stack_iter(w->handle, lwp->pr_reg, on_frame, w);
    return 0;
}

}  // namespace

// The seeds name their programs by paths relative to the working directory:
// links to the programs beside the seeds' sources.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* prog : {"stack_seed64", "stack_seed32"}) {
        std::string target = std::string(GRIP_FUZZ_PROGRAMS) + "/" + prog;
        (void)!symlink(target.c_str(), prog);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    grip_handle* h = grab_core_bytes(data, size);
    if (!h) return 0;
    walk w{h, 0, 0};
    grip_lwp_iter(h, on_lwp, &w);
    grip_sym_t sym;
    for (const char* name : {"outer", "main", "_start"}) {
        char found[64];
        if (grip_lookup_by_name(h, nullptr, name, &sym) == 0 &&
            grip_lookup_by_addr(h, sym.st_value, found, sizeof found, &sym) == 0)
            w.sink += static_cast<unsigned char>(found[0]);
    }
    if (grip_lookup_by_name(h, "libc.so", "sigacthandler", &sym) == 0) w.sink += sym.st_size;
    grip_release(h, 0);
    return static_cast<int>(w.sink & 0);
}
