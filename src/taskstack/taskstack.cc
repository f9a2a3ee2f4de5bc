// taskstack's command line and operand loop.
#include "taskstack/taskstack.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/command/command.h"
#include "platform/grip/grip.h"
#include "platform/grip/tool_lines.h"
#include "taskstack/stack_print.h"
#include "taskstack/thread_list.h"

namespace taskstack {
namespace {

// Takes the operands in order and sends each one through grab, title, thread list and stacks. A
// failed operand only adds to the count that becomes the exit status, and the rest are still
// shown. Bad options or no operand at all end the run with the usage text before anything is
// grabbed.
int usage() {
    const char* prog = command::name();
    std::fprintf(stderr,
                 "usage:\t%s [-F] { pid | core } ...\n  (show process call stack)\n"
                 "  -F: force grabbing of the target process\n",
                 prog);
    return 2;
}

// Shows one operand; false when it could not be examined.
bool show(const char* arg, int gflag) {
    grip_holder h = grip_tool::grab(arg, gflag);
    if (!h) return false;
    grip_tool::print_title(h.get(), arg);
    bool is64 = grip_psinfo(h.get())->pr_dmodel == procfs::PR_MODEL_LP64;
    grip_tool::warn_without_linkdb(h.get(), "symbols from shared libraries will not be available");
    thread_db db;
    db.load(h.get(), is64);
    std::vector<thread_rec> threads;
    // Unless db is loaded, collect is not called and the listing goes by LWP alone.
    bool threads_mode = db.loaded() && db.collect(h.get(), threads);
    print_stacks(h.get(), is64 ? 16 : 8, threads_mode, threads);
    db.unload();
    command::flush_output();
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "taskstack");
    int gflag = 0;
    // Keeps getopt's own message out, leaving usage as the one reply to a bad option.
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
