// Tests of grabs that the target makes hard: a program executed again every
// few milliseconds, a parent waiting in vfork. Every grab must answer in
// bounded time and leave the target running untraced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/grip/grip.h"
#include "platform/grip/testing/grip_test_handle.h"
#include "platform/grip/testing/grip_test_target.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

using namespace std::chrono_literals;

namespace {

// Runs `grabs` in a child process within `limit`: true when it ended in
// time with status 0. A child still running then is killed (which lets its
// target go).
template <class Grabs>
bool in_time(Grabs grabs, std::chrono::milliseconds limit) {
    testkit::child c([&] {
        if (!grabs()) _exit(1);
    });
    std::optional<int> st = c.wait(limit);
    return st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0;
}

TEST(GripGrab, ProcessExecutingEveryFewMillisecondsAlwaysAnswers) {
    // Threads come and go and the program is executed again every 2 ms: a
    // grab holds it, finds it gone or changed, and never waits without end.
    test_target t(std::vector<std::string>{GRIP_TARGET, "churnfast", "100000"}, {});
    ASSERT_TRUE(t.ready());
    std::string pid = std::to_string(t.pid());
    bool ok = in_time(
        [&] {
            for (int i = 0; i < 400; ++i) {
                int err = 0;
                grip_holder h = grab(pid, 0, &err);
                if (!h && err != G_LOST && err != G_NOPROC && err != G_ZOMB) {
                    std::fprintf(stderr, "grab %d: %s\n", i, grip_grab_error(err));
                    return false;
                }
            }
            return true;
        },
        120s);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(testkit::eventually([&] { return tracer_pid(t.pid()) == 0; }));
    EXPECT_NE(testkit::process_state(t.pid()), 't');
}

TEST(GripGrab, ParentInVforkIsLookedAtRunning) {
    // A parent in vfork cannot be stopped until its child moves: the grab
    // answers at once, holding the other threads, and reads its memory.
    struct mode_case {
        const char* mode;
        int state;
        size_t lwps;
    };
    for (const mode_case& c :
         {mode_case{"vfork", GRIP_RUN, 1}, mode_case{"vforkthreads", GRIP_STOP, 3}}) {
        SCOPED_TRACE(c.mode);
        test_target t(c.mode);
        ASSERT_TRUE(t.ready());
        ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'D'; }));
        auto start = std::chrono::steady_clock::now();
        int err = 0;
        grip_holder h = grab(std::to_string(t.pid()), 0, &err);
        ASSERT_TRUE(h) << grip_grab_error(err);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(grip_state(h.get()), c.state);
        std::vector<grip_rec::lwpstatus_t> l = lwps_of(h.get());
        ASSERT_EQ(l.size(), c.lwps);
        // The main thread waits in vfork; any other is held.
        for (const grip_rec::lwpstatus_t& lwp : l) {
            if (lwp.pr_lwpid != t.pid()) {
                EXPECT_TRUE(lwp.pr_flags & grip_rec::PR_STOPPED) << lwp.pr_lwpid;
                continue;
            }
            EXPECT_EQ(lwp.pr_flags & (grip_rec::PR_VFORKP | grip_rec::PR_ASLEEP),
                      grip_rec::PR_VFORKP | grip_rec::PR_ASLEEP);
            char name[32];
            EXPECT_STREQ(grip_sysname(lwp.pr_syscall, name, sizeof name), "vfork");
        }
        // The main thread stands for the process.
        EXPECT_EQ(grip_status(h.get())->pr_nlwp, static_cast<int>(c.lwps));
        EXPECT_EQ(grip_status(h.get())->pr_lwp.pr_lwpid, t.pid());
        char arg[64] = {};
        uint64_t argv0 = 0;
        ASSERT_EQ(grip_read(h.get(), &argv0, 8, grip_psinfo(h.get())->pr_argv), 8);
        ASSERT_GT(grip_read_string(h.get(), arg, sizeof arg, argv0), 0);
        EXPECT_STREQ(arg, GRIP_TARGET);
        h.reset();
        EXPECT_EQ(tracer_pid(t.pid()), 0);
        // Once the child has ended the parent runs on.
        t.poke();
        EXPECT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'S'; }));
    }
}

}  // namespace
