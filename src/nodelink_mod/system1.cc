// system1: fork, exec and wait with SIGCHLD defaulted and interrupts ignored meanwhile.
#include "nodelink_mod/system1.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Whether the caller may execute a file of that owner, group and mode: the owner's bit
// for its owner, the group's and the others' bits together for its group, else the
// others' bit.
bool may_execute(const struct stat& st) {
    if (st.st_uid == geteuid()) return (st.st_mode & S_IXUSR) != 0;
    if (st.st_gid == getegid()) return (st.st_mode & S_IXGRP) && (st.st_mode & S_IXOTH);
    return (st.st_mode & S_IXOTH) != 0;
}

// Sets the disposition of `sig`, keeping the old one in `old` (when not null).
int set_action(int sig, void (*handler)(int), struct sigaction* old) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, old);
}

// The errno of the first of a series of calls that failed (0: none did).
struct first_failure {
    int err = 0;
    // Whether the call that returned `rc` (0 or -1 with errno) succeeded.
    bool ok(int rc) {
        if (rc != 0 && err == 0) err = errno;
        return rc == 0;
    }
};

// Waits for `pid` with SIGINT and SIGQUIT ignored, then restores them; a failure to change
// them is noted in `failed`, and the child is waited for all the same.
int wait_uninterrupted(pid_t pid, first_failure& failed) {
    struct sigaction old_int {
    }, old_quit{};
    const bool int_set = failed.ok(set_action(SIGINT, SIG_IGN, &old_int));
    const bool quit_set = failed.ok(set_action(SIGQUIT, SIG_IGN, &old_quit));
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    const int wait_err = errno;
    if (int_set) failed.ok(sigaction(SIGINT, &old_int, nullptr));
    if (quit_set) failed.ok(sigaction(SIGQUIT, &old_quit, nullptr));
    errno = wait_err;
    return r < 0 ? -1 : status;
}

}  // namespace

int system1(const char* path, const char* arg0) {
    if (arg0 == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!may_execute(st)) {
        errno = EPERM;
        return -1;
    }

    sigset_t child, old_mask;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &child, &old_mask) != 0) return -1;
    first_failure failed;
    struct sigaction old_child {};
    const bool child_set = failed.ok(set_action(SIGCHLD, SIG_DFL, &old_child));
    const pid_t pid = child_set ? fork() : -1;  // only the calling thread goes on in the child
    if (pid == 0) {
        if (sigprocmask(SIG_SETMASK, &old_mask, nullptr) == 0)
            execl(path, arg0, static_cast<char*>(nullptr));
        _exit(-1);
    }
    if (pid < 0) failed.ok(-1);
    const int status = pid > 0 ? wait_uninterrupted(pid, failed) : -1;
    const int wait_err = errno;
    if (child_set) failed.ok(sigaction(SIGCHLD, &old_child, nullptr));
    failed.ok(sigprocmask(SIG_SETMASK, &old_mask, nullptr));
    if (failed.err != 0) {
        errno = failed.err;
        return -1;
    }
    errno = wait_err;
    return status;
}
