// Tests of the daemon's signal handling, each in a child process of its own, where the
// handlers are installed.
#include "in.vectord/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/child.h"

namespace vectord {
namespace {

// SIGTERM only leaves a note for the main loop: the handler neither ends the process nor
// withdraws anything itself, and the main loop's poll wakes up for it.
TEST(signals, TermIsLeftToTheMainLoop) {
    testkit::child c([] {
        if (install_handlers() != 0) _exit(2);
        pollfd p{term_fd(), POLLIN, 0};
        if (term_requested() || poll(&p, 1, 0) != 0) _exit(3);
        raise(SIGTERM);
        _exit(term_requested() && poll(&p, 1, 0) == 1 ? 10 : 4);
    });
    std::optional<int> status = c.wait();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 10);
}

// A hold blocks the signals it names, nested holds too, and each puts back what it found.
TEST(signals, HoldsNestAndRestore) {
    auto blocked = [](int sig) {
        sigset_t now;
        EXPECT_EQ(sigprocmask(SIG_BLOCK, nullptr, &now), 0);
        return sigismember(&now, sig) == 1;
    };
    ASSERT_FALSE(blocked(SIGALRM));
    {
        signal_hold outer(working_signals());
        EXPECT_TRUE(blocked(SIGALRM) && blocked(SIGHUP) && blocked(SIGUSR1) && blocked(SIGUSR2));
        EXPECT_FALSE(blocked(SIGTERM));
        {
            signal_hold inner{SIGHUP, SIGTERM};
            EXPECT_TRUE(blocked(SIGTERM) && blocked(SIGALRM));
        }
        EXPECT_FALSE(blocked(SIGTERM));
        EXPECT_TRUE(blocked(SIGHUP));
    }
    EXPECT_FALSE(blocked(SIGALRM) || blocked(SIGHUP) || blocked(SIGUSR1) || blocked(SIGUSR2));
}

}  // namespace
}  // namespace vectord
