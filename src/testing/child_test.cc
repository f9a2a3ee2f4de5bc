// The test-held child process: ready, ended, killed at the end.
#include "testing/child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/run_program.h"

using namespace std::chrono_literals;

// Exercises the child holder on real processes: its end by scope, by exit status, by signal, and
// after a move. Children that must stay alive call hold(), and wait_ready() comes before any check
// that depends on their setup. process_state gives a second view from /proc, where '?' means that
// no process could be read.
TEST(TestkitChild, HeldChildIsReadyThenKilledAndReapedWithItsHolder) {
    pid_t pid;
    {
        testkit::child c([] { testkit::child::hold(); });
        ASSERT_TRUE(c.wait_ready());
        pid = c.pid();
        EXPECT_NE(testkit::process_state(pid), '?');
        // A held child only pauses, so the 20 ms run out and it stays uncollected for the
        // destructor to kill.
        EXPECT_FALSE(c.wait(20ms).has_value());
    }
    // Reaped: no longer a child of ours, in any state.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(testkit::process_state(pid), '?');
}

TEST(TestkitChild, StatusOfAnEndedChildAndOfOneSignalled) {
    testkit::child ends = testkit::child::shell("exit 7");
    EXPECT_FALSE(ends.wait_ready());  // it executed the shell without calling ready()
    auto s = ends.wait();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(WIFEXITED(*s));
    EXPECT_EQ(WEXITSTATUS(*s), 7);

    testkit::child held([] { testkit::child::hold(); });
    ASSERT_TRUE(held.wait_ready());
    held.signal(SIGTERM);
    s = held.wait();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(WIFSIGNALED(*s));
    EXPECT_EQ(WTERMSIG(*s), SIGTERM);
}

TEST(TestkitChild, MovedHolderKeepsTheChild) {
    testkit::child a([] { testkit::child::hold(); });
    ASSERT_TRUE(a.wait_ready());
    pid_t pid = a.pid();
    testkit::child b = std::move(a);
    EXPECT_EQ(b.pid(), pid);
    // With -1 in the old holder, its destructor signals nothing and b alone reaps the process.
    EXPECT_EQ(a.pid(), -1);
    EXPECT_NE(testkit::process_state(pid), '?');
}
