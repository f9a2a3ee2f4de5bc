// The monitor's start-up, cycle and exit clean-up.
#include "taskmon/taskmon.h"

#include <dirent.h>
#include <libintl.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/command/command.h"
#include "platform/handle/unique_dir.h"
#include "taskmon/lists.h"
#include "taskmon/messages.h"
#include "taskmon/report.h"
#include "taskmon/scan.h"
#include "taskmon/signals.h"
#include "taskmon/terminal.h"

namespace taskmon {

namespace {

// What the exit clean-up must reach, also after Die.
struct program {
    settings s;
    terminal t;
    std::unique_ptr<monitor> m;
    handle::unique_dir proc;
};
// The atexit function and the restore callback take no arguments, so they reach the program
// through this pointer; it is null until run sets it.
program* current = nullptr;

// Gives the terminal back (before a fatal message, too).
void restore() {
    if (current) leave_screen(current->t, current->s);
}

// Runs at exit, and earlier from run when a signal ends the program; a second call finds the flags
// cleared and the pointers null, so nothing is undone twice. leave_screen comes first because its
// endwin needs the curses screen that release_terminal frees.
void cleanup() {
    if (!current) return;
    leave_screen(current->t, current->s);
    release_terminal(current->t);
    if (current->m) {
        remove_all(*current->m);
        list_empty(current->m->ulist);
        list_empty(current->m->tlist);
        list_empty(current->m->jlist);
        current->m.reset();
    }
}

size_t Setrlimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) Die("getrlimit failed");
    // Raises the soft limit to the hard one. A refusal is not fatal, since the limit is read again
    // below: with 1024 soft and 4096 hard the result is 4096, or 1024 if the change failed.
    // Infinity and larger limits give 1048576.
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) Die("getrlimit failed");
    rlim_t limit = r.rlim_cur == RLIM_INFINITY ? 1048576 : r.rlim_cur;
    return static_cast<size_t>(limit > 1048576 ? 1048576 : limit);
}

// Enters the real-time class: round-robin at its lowest priority.
void Priocntl() {
    int low = ::sched_get_priority_min(SCHED_RR);
    if (low < 0) {
        Warn("cannot get real time class parameters");
        return;
    }
    sched_param p{};
    p.sched_priority = low;
    if (::sched_setscheduler(0, SCHED_RR, &p) != 0) Warn("cannot enter the real time class");
}

void allocate_lists(monitor& m, const settings& s) {
    list_alloc(m.plist, s.proc_rows);
    list_alloc(m.ulist, s.total_rows);
    list_alloc(m.tlist, s.total_rows);
    list_alloc(m.jlist, s.total_rows);
}

void free_lists(monitor& m) {
    list_free(m.plist);
    list_free(m.ulist);
    list_free(m.tlist);
    list_free(m.jlist);
}

// Waits for the interval; true when the user asked to quit. A signal ends
// the wait early.
bool wait_interval(const settings& s) {
    // Widened before multiplying: 5000000 seconds times 1000 would not fit in a 32-bit unsigned.
    long long ms = static_cast<long long>(s.interval) * 1000;
    if (!wait_for(s.interactive, ms) || !s.interactive) return false;
    char c;
    // Any key other than q or Q returns false but has still ended the wait, so the next report
    // comes at once.
    return ::read(STDIN_FILENO, &c, 1) == 1 && (c == 'q' || c == 'Q');
}

void print_cycle(monitor& m, const settings& s, const terminal& t) {
    if (s.kind != report_kind::none) {
        std::vector<member> chain;
        chain.reserve(m.entries.size());
        // The members point into m.entries, so no entry may be erased until the list is printed.
        for (const entry& e : m.entries) chain.push_back(member{e.key, &e, nullptr});
        list_sort(m.plist, chain);
        print_list(m, s, t, m.plist);
    }
    list_t* lists[] = {s.users ? &m.ulist : nullptr, s.tasks ? &m.tlist : nullptr,
                       s.projects ? &m.jlist : nullptr};
    for (list_t* l : lists) {
        if (!l) continue;
        list_sort(*l, total_members(*l));
        print_list(m, s, t, *l);
        // Emptied once printed, so that the next cycle's totals start from nothing.
        list_empty(*l);
    }
}

// Start-up: the settings, the terminal, the lists, /proc and the signal handlers.
void start(program& prog, int argc, char** argv) {
    settings& s = prog.s;
    terminal& t = prog.t;
    size_t limit = Setrlimit();
    prog.m = std::make_unique<monitor>(limit);
    monitor& m = *prog.m;
    parse_command_line(argc, argv, s);
    // Registered before the terminal is touched, so that a later exit gives it back.
    std::atexit(cleanup);
    set_restore(restore);

    if (s.realtime) Priocntl();
    s.interactive = ::isatty(STDOUT_FILENO) && ::isatty(STDIN_FILENO);
    if (!s.interactive) {
        s.screen = false;
        s.window_sized = false;
    }
    if (s.screen) {
        setup_terminal(t, s);
        if (s.screen && s.window_sized) size_from_window(t, s);
    }
    // Negative rows mean that size_from_window did not run or found no size, so the move-to-top
    // string may still have to be built.
    if (!s.screen)
        t.movetop.clear();
    else if (t.movetop.empty() && t.rows < 0)
        build_movetop(t, s);
    m.sampler.set_usage(s.kind == report_kind::microstate);
    allocate_lists(m, s);
    list_setkeyfunc(s.key.empty() ? "cpu" : s.key.c_str(), s, m.plist, LIST_PROCESSES);
    list_setkeyfunc(nullptr, s, m.ulist, TOTAL_USERS);
    list_setkeyfunc(nullptr, s, m.tlist, TOTAL_TASKS);
    list_setkeyfunc(nullptr, s, m.jlist, TOTAL_PROJECTS);
    enter_screen(t, s);

    prog.proc.reset(::opendir(procfs::PROC_DIR));
    if (!prog.proc) Die("cannot open /proc directory\n");
    if (s.interactive) {
        std::fputs(gettext("Please wait...\r"), stdout);
        check_output();
    }
    // Installed after enter_screen, whose hold() makes the copy that on_fault restores from.
    install_handlers(s, s.interactive);
}

// The cycles: sample, sort, display, wait, until the reports are done or a signal or the
// user ends them.
void run_cycles(program& prog) {
    settings& s = prog.s;
    terminal& t = prog.t;
    monitor& m = *prog.m;
    bool on_screen = false;
    std::vector<int32_t> pids;
    for (;;) {
        // The noted signals now get through only in wait_for and suspend_self, so one look at the
        // flags per cycle misses none.
        if (sig_quit || sig_end) break;
        if (sig_tstp) {
            leave_screen(t, s);
            suspend_self();
            sig_tstp = 0;
            // suspend_self left SIGTSTP at its default action.
            reinstall(SIGTSTP);
            enter_screen(t, s);
            // The old report is no longer there to be overwritten, so the next one is printed
            // without movetop.
            on_screen = false;
            // The window may have been resized while the process was stopped, so it is measured
            // again.
            if (s.window_sized) sig_winch = 1;
        }
        if (sig_winch) {
            if (size_from_window(t, s)) {
                free_lists(m);
                allocate_lists(m, s);
            }
            sig_winch = 0;
            reinstall(SIGWINCH);
        }
        list_pids(prog.proc.get(), pids);
        scan(m, s, pids);
        // Some unreadable processes are tolerated; a cycle that reads none for want of descriptors
        // is fatal. errno is set for Die's error text.
        if (m.nproc == 0 && m.fd_shortage != 0) {
            errno = m.fd_shortage;
            Die("cannot read any process");
        }
        end_of_cycle(m, s);
        if (on_screen) send(t.movetop);
        on_screen = true;
        print_cycle(m, s, t);
        check_output();
        // The last report is not followed by a wait. A count of 3 is 3, 2 and 1 at this test, so
        // three reports are printed; -1 never counts down.
        if (s.count == 1) break;
        if (wait_interval(s)) break;
        if (s.count > 0 && --s.count == 0) break;
    }
}

}  // namespace

int run(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::textdomain("QRVX_OST_OSCMD");
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "taskmon");

    // Allocation failures end the program with the system's error text.
    std::set_new_handler([] {
        // The handler must not return, or operator new would try the allocation again.
        errno = ENOMEM;
        Die("not enough memory");
    });
    // Constructed before start registers cleanup, so at exit cleanup runs before prog is
    // destroyed.
    static program prog;
    current = &prog;
    start(prog, argc, argv);
    run_cycles(prog);
    if (sig_end) {
        // end_by_signal does not run the atexit functions, so the clean-up is called here first.
        int sig = sig_end;
        cleanup();
        end_by_signal(sig);
    }
    if (prog.s.interactive) std::fputs("\r", stdout);
    // The terminal is given back before the last check of standard output, so that its
    // message stays on the screen.
    restore();
    return 0;
}

}  // namespace taskmon
