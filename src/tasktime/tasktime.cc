// tasktime: the child's start, the wait without reaping, the report and the exit status.
//
// The figures come from the process-control layer's usage record of the
// ended, still unreaped child: user and system time are the kernel's own
// accounting of the child (the resource usage a reaping parent receives), the
// real time is its termination minus its creation on the monotonic clock. Linux
// accounts every process's time precisely: there is no microstate accounting for the
// child to switch on.
#include "tasktime/tasktime.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/command/command.h"
#include "platform/grip/grip.h"
#include "tasktime/time_format.h"

namespace tasktime {
namespace {

// Gives `sig` the action `handler`, keeping the one it had in `old` when asked: 0, or -1
// with errno.
int set_action(int sig, void (*handler)(int), struct sigaction* old = nullptr) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, old);
}

void report_error(const char* prefix, const char* what) {
    int e = errno;
    std::fprintf(stderr, "%s: %s: %s\n", prefix, what, std::strerror(e));
}

// `started` is the monotonic time read right before the command was started: the
// kernel's creation time counts when it is later (finer; the task statistics), and is
// taken no earlier than that (stat's clock-tick start time, all that other users see, is
// rounded down by up to a tick).
void report(pid_t pid, const char* prefix, const timespec& started) {
    procfs::psinfo_t ps;
    if (grip_get_psinfo(pid, &ps) < 0) {
        report_error(prefix, "read psinfo");
        return;
    }
    grip_rec::prusage_t usage;
    if (grip_get_usage(pid, &usage) < 0) {
        report_error(prefix, "open usage");
        return;
    }
    timestruc_t create = usage.pr_create;
    if (create.tv_sec < started.tv_sec ||
        (create.tv_sec == started.tv_sec && create.tv_nsec < started.tv_nsec))
        create = {started.tv_sec, started.tv_nsec};
    timestruc_t real = time_sub(usage.pr_term, create);
    timestruc_t user = usage.pr_utime;
    timestruc_t sys = time_add(usage.pr_stime, usage.pr_ttime);
    std::string text = "\n";
    text += format_line("real", real);
    text += format_line("user", user);
    text += format_line("sys", sys);
    std::fputs(text.c_str(), stderr);
}

// The signal state tasktime was given, which the command gets back.
struct inherited_signals {
    struct sigaction chld {};
    sigset_t mask;
};

// Prepares the signals for the fork; false (said) when that cannot be done.
bool prepare_signals(inherited_signals& in) {
    // With SIGCHLD ignored the kernel would reap the child by itself, and
    // there would be nothing left to report on or take the status from. The
    // command still gets the disposition tasktime was given.
    if (set_action(SIGCHLD, SIG_DFL, &in.chld) != 0) {
        command::warn("sigaction");
        return false;
    }
    // Interrupt and quit stay blocked across the fork until the parent
    // ignores them, so that a command signalling its parent at once cannot
    // reach tasktime before it is ready; the command gets the mask it was
    // given.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGQUIT);
    if (sigprocmask(SIG_BLOCK, &interrupts, &in.mask) != 0) {
        command::warn("sigprocmask");
        return false;
    }
    return true;
}

// In the child: the command, with the signal state tasktime was given.
[[noreturn]] void exec_command(char** args, const inherited_signals& in) {
    const char* name = command::name();
    // Without the signal state tasktime was given, the command does not run.
    const char* failed = sigaction(SIGCHLD, &in.chld, nullptr) != 0         ? "sigaction"
                         : sigprocmask(SIG_SETMASK, &in.mask, nullptr) != 0 ? "sigprocmask"
                                                                            : nullptr;
    if (failed) {
        dprintf(2, "%s: %s: %s\n", name, failed, std::strerror(errno));
        _exit(126);
    }
    execvp(args[0], args);
    int e = errno;
    int status = e == ENOENT ? 127 : 126;
    dprintf(2, "%s: failed to exec %s: %s\n", name, args[0], std::strerror(e));
    _exit(status);
}

// tasktime's exit status from the command's wait status.
int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        char signame[32];
        command::warnx("command terminated abnormally by %s",
                       grip_signame(WTERMSIG(status), signame, sizeof signame));
        return 128 + WTERMSIG(status);
    }
    return (status | 0x80) & 0xff;
}

}  // namespace

int run(int argc, char** argv) {
    const char* name = command::set_name_from(argc > 0 ? argv[0] : nullptr, "tasktime");
    if (argc < 2) {
        std::fprintf(stderr, "usage:\t%s command [ args ... ]\n", name);
        std::fprintf(stderr, "  (time a command using microstate accounting)\n");
        return 1;
    }
    inherited_signals inherited;
    if (!prepare_signals(inherited)) return 2;
    std::fflush(nullptr);
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        if (sigprocmask(SIG_SETMASK, &inherited.mask, nullptr) != 0) command::warn("sigprocmask");
        command::report(e, "cannot fork");
        return 2;
    }
    if (pid == 0) exec_command(argv + 1, inherited);
    char prefix[64];  // the report's messages begin with the child's process ID
    std::snprintf(prefix, sizeof prefix, "%d", static_cast<int>(pid));
    // The command runs: whatever fails here, it is still waited for and reported on.
    if (set_action(SIGINT, SIG_IGN) != 0 || set_action(SIGQUIT, SIG_IGN) != 0)
        command::warn("sigaction");
    if (sigprocmask(SIG_SETMASK, &inherited.mask, nullptr) != 0) command::warn("sigprocmask");
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    report(pid, prefix, started);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_status(status);
}

}  // namespace tasktime
