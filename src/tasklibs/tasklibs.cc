// tasklibs's command line, operand loop and object printer.
#include "tasklibs/tasklibs.h"

#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/command/command.h"
#include "platform/grip/grip.h"
#include "platform/grip/tool_lines.h"

namespace tasklibs {
namespace {

int usage() {
    const char* prog = command::name();
    std::fputs("usage:\t", stderr);
    std::fputs(prog, stderr);
    std::fputs(
        " [-F] { pid | core } ...\n  (report process dynamic libraries)\n"
        "  -F: force grabbing of the target process\n",
        stderr);
    return 2;
}

// Whether the object mapped at `base` is the run-time linker (AT_BASE).
bool is_linker(grip_handle* h, uint64_t base) {
    const grip_auxv_t* auxv = nullptr;
    // Without an auxiliary vector nothing is taken for the linker, so the object is listed.
    if (grip_auxv(h, &auxv) != 0) return false;
    for (; auxv->a_type != AT_NULL; ++auxv)
        if (auxv->a_type == AT_BASE) return auxv->a_val == base;
    return false;
}

int print_object(void* datum, const grip_map_t* map, const char* name) {
    auto* h = static_cast<grip_handle*>(datum);
    if (std::strcmp(map->pr_mapname, "a.out") == 0 || is_linker(h, map->pr_vaddr)) return 0;
    // A live process's paths are resolved as it sees them (another mount
    // namespace, a chroot).
    char path[1024];  // at most 1023 characters of the path
    if (grip_resolve_path(h, name, path, sizeof path) != 0)
        std::snprintf(path, sizeof path, "%s", name);
    std::printf("%s\n", path);
    return 0;
}

// Shows one operand; the number of failures it counts.
int show(const char* arg, int gflag) {
    grip_holder h = grip_tool::grab(arg, gflag);
    if (!h) return 1;
    grip_tool::print_title(h.get(), arg);
    grip_tool::warn_without_linkdb(h.get(), "shared library information will not be available");
    int failed = grip_object_iter(h.get(), print_object, h.get());
    command::flush_output();
    return failed;
}

}  // namespace

int run(int argc, char** argv) {
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "tasklibs");
    // The retain flag always: the layer keeps no tracing state beyond the release.
    int gflag = GRIP_RETAIN;
    opterr = 0;
    int opt;
    while ((opt = getopt(argc, argv, "+F")) == 'F') gflag |= GRIP_FORCE;
    if (opt != -1 || optind >= argc) return usage();
    long failed = 0;
    while (optind < argc) failed += show(argv[optind++], gflag);
    return command::end_output(command::count_status(failed));
}

}  // namespace tasklibs
