// taskstack's command line and operand loop.
#include "taskstack/taskstack.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/command/command.h"
#include "platform/grip/grip.h"
#include "taskstack/stack_print.h"
#include "taskstack/thread_list.h"

namespace taskstack {
namespace {

int usage() {
    const char* prog = command::name();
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
bool show(const char* arg, int gflag) {
    int err = 0;
    grip_handle* h = grip_arg_grab(arg, GRIP_ARG_ANY, gflag, &err);
    if (!h) {
        command::warnx("cannot examine %s: %s", arg, grip_grab_error(err));
        return false;
    }
    print_title(h, arg);
    bool is64 = grip_psinfo(h)->pr_dmodel == procfs::PR_MODEL_LP64;
    if (grip_getauxval(h, AT_BASE) != -1 && grip_linkdb_agent(h) == nullptr) {
        command::flush_output();
        command::warnx(
            "warning: liblinkdb failed to initialize; symbols from shared libraries will not "
            "be available");
    }
    thread_db db;
    db.load(h, is64);
    std::vector<thread_rec> threads;
    bool threads_mode = db.loaded() && db.collect(h, threads);
    print_stacks(h, is64 ? 16 : 8, threads_mode, threads);
    db.unload();
    command::flush_output();
    grip_release(h, 0);
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "taskstack");
    int gflag = 0;
    opterr = 0;
    for (int opt; (opt = getopt(argc, argv, "+F")) != -1;) {
        if (opt != 'F') return usage();
        gflag = GRIP_FORCE;
    }
    if (optind == argc) return usage();
    long failed = 0;
    for (char** arg = argv + optind; *arg; ++arg) failed += show(*arg, gflag) ? 0 : 1;
    return command::end_output(command::count_status(failed));
}

}  // namespace taskstack
