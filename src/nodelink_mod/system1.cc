// system1: fork, exec and wait with SIGCHLD defaulted and interrupts ignored meanwhile.
#include "nodelink_mod/system1.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

int system1(const char* path, const char* arg0) {
    if (arg0 == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    bool allowed;
    if (st.st_uid == geteuid())
        allowed = (st.st_mode & S_IXUSR) != 0;
    else if (st.st_gid == getegid())
        allowed = (st.st_mode & S_IXGRP) && (st.st_mode & S_IXOTH);
    else
        allowed = (st.st_mode & S_IXOTH) != 0;
    if (!allowed) {
        errno = EPERM;
        return -1;
    }

    sigset_t child, old_mask;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &old_mask);
    struct sigaction dfl {
    }, old_child{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &old_child);

    pid_t pid = fork();  // only the calling thread goes on in the child
    if (pid < 0) {
        int e = errno;
        sigaction(SIGCHLD, &old_child, nullptr);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        errno = e;
        return -1;
    }
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        execl(path, arg0, static_cast<char*>(nullptr));
        _exit(-1);
    }

    struct sigaction ign {
    }, old_int{}, old_quit{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGQUIT, &ign, &old_quit);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    int e = errno;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGCHLD, &old_child, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    errno = e;
    return r < 0 ? -1 : status;
}
