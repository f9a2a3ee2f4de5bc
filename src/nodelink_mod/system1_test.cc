// system1: the permission rule, its errors, and the wait status it returns.
#include "nodelink_mod/system1.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testing/run_program.h"

namespace {

TEST(System1, RunsTheProgramAndReturnsItsWaitStatus) {
    testkit::temp_dir dir;
    std::string prog = dir.write("prog", "#!/bin/sh\nexit 3\n");
    chmod(prog.c_str(), 0700);
    int st = system1(prog.c_str(), "nodelinkd");
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);

    errno = 0;
    EXPECT_EQ(system1(prog.c_str(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(system1((dir.path() + "/missing").c_str(), "x"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(System1, ExecuteRightsAreTheOwnersTheGroupsAndOthersTogetherOrOthers) {
    testkit::temp_dir dir;
    std::string prog = dir.write("prog", "#!/bin/sh\nexit 0\n");
    struct row {
        mode_t mode;
        bool runs;
    } rows[] = {{0700, true}, {0070, false}, {0600, false}, {0755, true}};
    for (const row& r : rows) {
        chmod(prog.c_str(), r.mode);
        errno = 0;
        int st = system1(prog.c_str(), "p");
        if (r.runs) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << std::oct << r.mode;
        } else {
            EXPECT_EQ(st, -1) << std::oct << r.mode;
            EXPECT_EQ(errno, EPERM) << std::oct << r.mode;
        }
    }
    // Owned by someone else (root can give files away): the group needs both the group
    // and the others bit, everyone else the others bit.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    ASSERT_EQ(chown(prog.c_str(), 65534, getegid()), 0);
    struct row2 {
        mode_t mode;
        bool runs;
    } group_rows[] = {{0010, false}, {0011, true}, {0001, false}, {0700, false}};
    for (const row2& r : group_rows) {
        chmod(prog.c_str(), r.mode);
        int st = system1(prog.c_str(), "p");
        EXPECT_EQ(st != -1, r.runs) << std::oct << r.mode;
    }
}

void on_signal(int) {}

// The caller's dispositions of SIGINT, SIGQUIT and SIGCHLD and its signal mask are the same
// after the run, whether the program ran or could not be started.
TEST(System1, SignalSettingsAreRestored) {
    testkit::temp_dir dir;
    std::string prog = dir.write("prog", "#!/bin/sh\nexit 0\n");
    chmod(prog.c_str(), 0700);
    struct sigaction handler {
    }, ignore{}, saved[3];
    handler.sa_handler = on_signal;
    sigemptyset(&handler.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &handler, &saved[0]), 0);
    ASSERT_EQ(sigaction(SIGQUIT, &ignore, &saved[1]), 0);
    ASSERT_EQ(sigaction(SIGCHLD, &handler, &saved[2]), 0);
    sigset_t usr1, before, saved_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &saved_mask), 0);
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &before), 0);
    for (const std::string& p : {prog, dir.path() + "/missing"}) {
        system1(p.c_str(), "p");
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, on_signal) << p;
        ASSERT_EQ(sigaction(SIGQUIT, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << p;
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, on_signal) << p;
        sigset_t mask;
        ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &mask), 0);
        for (int sig : {SIGUSR1, SIGCHLD, SIGINT})
            EXPECT_EQ(sigismember(&mask, sig), sigismember(&before, sig)) << p << " " << sig;
    }
    sigaction(SIGINT, &saved[0], nullptr);
    sigaction(SIGQUIT, &saved[1], nullptr);
    sigaction(SIGCHLD, &saved[2], nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

}  // namespace
