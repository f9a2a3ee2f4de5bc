// taskstack's command line and operand loop.
#include "taskstack/taskstack.h"

#include <elf.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/grip/grip.h"
#include "platform/grip/tool_end.h"
#include "taskstack/stack_print.h"
#include "taskstack/thread_list.h"

namespace taskstack {
namespace {

int usage(const char* prog) {
    std::fprintf(stderr,
                 "usage:\t%s [-F] { pid | core } ...\n  (show process call stack)\n"
                 "  -F: force grabbing of the target process\n",
                 prog);
    return 2;
}

void print_title(grip_handle* h, const char* arg) {
    procfs::psinfo_t psinfo = *grip_psinfo(h);
    std::string summary(grip_unctrl_psinfo(&psinfo));
    summary.resize(std::min<size_t>(summary.size(), 70));
    char title[1200];
    grip_title(h, arg, summary.c_str(), title, sizeof title);
    std::fputs(title, stdout);
}

// Shows one operand; false when it could not be examined.
bool show(const char* prog, const char* arg, int gflag) {
    int err = 0;
    grip_handle* h = grip_arg_grab(arg, GRIP_ARG_ANY, gflag, &err);
    if (!h) {
        std::fprintf(stderr, "%s: cannot examine %s: %s\n", prog, arg, grip_grab_error(err));
        return false;
    }
    print_title(h, arg);
    bool is64 = grip_psinfo(h)->pr_dmodel == procfs::PR_MODEL_LP64;
    if (grip_getauxval(h, AT_BASE) != -1 && grip_linkdb_agent(h) == nullptr) {
        grip_tool::flush_output();
        std::fprintf(stderr,
                     "%s: warning: liblinkdb failed to initialize; symbols from shared libraries "
                     "will not be available\n",
                     prog);
    }
    thread_db db;
    db.load(h, is64);
    std::vector<thread_rec> threads;
    bool threads_mode = db.loaded() && db.collect(h, threads);
    print_stacks(h, is64 ? 16 : 8, threads_mode, threads);
    db.unload();
    grip_tool::flush_output();
    grip_release(h, 0);
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    const char* prog = basename(argc > 0 && argv[0] ? argv[0] : "taskstack");
    int gflag = 0;
    opterr = 0;
    for (int opt; (opt = getopt(argc, argv, "+F")) != -1;) {
        if (opt != 'F') return usage(prog);
        gflag = GRIP_FORCE;
    }
    if (optind == argc) return usage(prog);
    long failed = 0;
    for (char** arg = argv + optind; *arg; ++arg) failed += show(prog, *arg, gflag) ? 0 : 1;
    return grip_tool::end_output(prog, grip_tool::count_status(failed));
}

}  // namespace taskstack
