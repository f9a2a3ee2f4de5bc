// Tests of taskwait end to end, against processes the test starts (taskwait is not their parent).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "platform/handle/unique_dir.h"
#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

using namespace std::chrono_literals;

namespace {

// Runs taskwait with the given operands. If it never returns it is killed after 20 seconds, and
// the result then has status -1, so a hang shows as a failed status check and does not block the
// suite.
testkit::run_result taskwait(std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    o.timeout = 20s;
    return testkit::run(testkit::bin_path("taskwait"), o);
}

// How many process descriptors `pid` holds open.
size_t process_descriptors(pid_t pid) {
    size_t n = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    handle::unique_dir d(opendir(dir.c_str()));
    while (dirent* e = d ? readdir(d.get()) : nullptr) {
        char link[64];
        ssize_t len = readlinkat(dirfd(d.get()), e->d_name, link, sizeof link);
        n += len > 0 && std::string_view(link, static_cast<size_t>(len)) == "anon_inode:[pidfd]";
    }
    return n;
}

// The taskwait this test runs, once it sleeps in its wait with `watches` processes
// watched; 0 when that does not happen within ten seconds.
pid_t waiting_taskwait(size_t watches) {
    pid_t found = 0;
    testkit::eventually([&] {
        for (pid_t p : testkit::children_named(getpid(), "taskwait"))
            if (testkit::process_state(p) == 'S' && process_descriptors(p) == watches) found = p;
        return found != 0;
    });
    return found;
}

// A child that ends with status 3 when it gets SIGUSR1.
testkit::child ends_on_usr1() {
    return testkit::child([] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        if (sigprocmask(SIG_BLOCK, &usr1, nullptr) != 0) _exit(1);
        testkit::child::ready();
        int sig;
        sigwait(&usr1, &sig);
        _exit(3);
    });
}

}  // namespace

TEST(Taskwait, ProcessesAreReportedInTheOrderTheyEnd) {
    testkit::child a = ends_on_usr1();
    testkit::child b([] { testkit::child::hold(); });
    ASSERT_TRUE(a.wait_ready());
    ASSERT_TRUE(b.wait_ready());
    std::string b_path = "/proc/" + b.id();
    // Given last, ended first: reported first.
    auto waited = std::async(std::launch::async, [&] { return taskwait({"-v", b_path, a.id()}); });
    ASSERT_NE(waiting_taskwait(2), 0);
    a.signal(SIGUSR1);
    // Once a's end is reported, b ends.
    ASSERT_NE(waiting_taskwait(1), 0);
    b.signal(SIGKILL);
    testkit::run_result r = waited.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, a.id() + ": terminated, wait status 0x0300\n" + b_path +
                         ": terminated, wait status 0x0009\n");
    EXPECT_EQ(r.err, "");
}

TEST(Taskwait, LostReportIsAWriteError) {
    testkit::child a = testkit::child::shell("exit 0");
    testkit::run_options o;
    o.args = {"-c", "exec " + testkit::bin_path("taskwait") + " -v " + a.id() + " >/dev/full"};
    testkit::run_result r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "taskwait: write error: No space left on device\n");
}

// A /proc of another PID namespace names other processes by the same numbers: its
// process 1 is not ours, and is no process of this namespace.
TEST(Taskwait, ProcOfAnotherPidNamespaceIsNoProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace";
    testkit::child inner = testkit::child::shell("exec unshare --pid --fork --mount-proc sleep 30");
    std::string sleeper;
    ASSERT_TRUE(testkit::eventually([&] {
        std::string kids =
            testkit::read_file("/proc/" + inner.id() + "/task/" + inner.id() + "/children");
        if (kids.empty()) return false;
        sleeper = kids.substr(0, kids.find(' '));
        return testkit::read_file("/proc/" + sleeper + "/root/proc/1/comm") == "sleep\n";
    })) << "no PID namespace here";
    std::string other = "/proc/" + sleeper + "/root/proc/1";
    testkit::run_result r = taskwait({"-v", other});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "taskwait: no such process: " + other + "\n");
    kill(std::stoi(sleeper), SIGKILL);  // the namespace's first process outlives unshare
}

TEST(Taskwait, QuietWithoutVerbose) {
    testkit::child a = testkit::child::shell("exit 0");
    testkit::run_result r = taskwait({a.id()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Taskwait, StoppedProcessDoesNotEndTheWait) {
    // Stopped before the wait begins, and once more while it goes on.
    testkit::temp_dir dir;
    std::string between = dir.path() + "/between";
    testkit::child c =
        testkit::child::shell("kill -STOP $$; : >" + between + "; kill -STOP $$; exit 5");
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(c.pid()) == 'T'; }));
    auto waited = std::async(std::launch::async, [&] { return taskwait({"-v", c.id()}); });
    pid_t waiter = waiting_taskwait(1);
    ASSERT_NE(waiter, 0);
    c.signal(SIGCONT);
    ASSERT_TRUE(testkit::eventually([&] {
        return access(between.c_str(), F_OK) == 0 && testkit::process_state(c.pid()) == 'T';
    }));
    // A stop only: the watch is still there, the wait goes on.
    EXPECT_EQ(waiting_taskwait(1), waiter);
    c.signal(SIGCONT);
    testkit::run_result r = waited.get();
    EXPECT_EQ(r.out, c.id() + ": terminated, wait status 0x0500\n");
}

TEST(Taskwait, MissingProcessesAndOperandForms) {
    // A directory that merely holds a stat file like a process's is no process.
    testkit::temp_dir dir;
    // The pid in this file is that of the live test process, so reading the contents alone would
    // find a process that exists.
    dir.write("stat", std::to_string(getpid()) + " (taskwait_test) S 1 1 1 0 -1 4194560\n");
    // A thread is not a process either.
    std::promise<pid_t> thread_id;
    std::promise<void> done;
    std::thread thread([&] {
        // The thread then blocks until `done` is set, which keeps its id alive while the rows
        // below run.
        thread_id.set_value(gettid());
        done.get_future().wait();
    });
    std::string tid = std::to_string(thread_id.get_future().get());
    // 999999999 is above the highest pid Linux can give out. An option after the first operand is
    // itself an operand, hence the message about `-v`. Process 2 stands for a kernel thread, and
    // /etc/passwd shows the system's error text for a path that is no directory.
    struct row {
        std::vector<std::string> args;
        std::string out, err;
    } rows[] = {
        {{"999999999"}, "", "taskwait: no such process: 999999999\n"},
        {{"-v", "/proc/999999999"}, "", "taskwait: no such process: /proc/999999999\n"},
        {{"999999999", "-v"},
         "",
         "taskwait: no such process: 999999999\ntaskwait: no such process: -v\n"},
        {{"-v", "2"}, "2: system process\n", ""},
        {{"-v", "/etc/passwd"}, "", "/etc/passwd: Not a directory\n"},
        {{"-v", "/tmp"}, "", "taskwait: no such process: /tmp\n"},
        {{"-v", "/proc"}, "", "taskwait: no such process: /proc\n"},
        {{"-v", ""}, "", "taskwait: no such process: \n"},
        {{"-v", "/proc/1/task/1"}, "", "taskwait: no such process: /proc/1/task/1\n"},
        {{"-v", "/proc/thread-self"}, "", "taskwait: no such process: /proc/thread-self\n"},
        {{"-v", dir.path()}, "", "taskwait: no such process: " + dir.path() + "\n"},
        {{"-v", tid}, "", "taskwait: no such process: " + tid + "\n"},
        {{"-v", "/proc/" + tid}, "", "taskwait: no such process: /proc/" + tid + "\n"},
    };
    for (const row& r : rows) {
        testkit::run_result res = taskwait(r.args);
        // Operands that name no process are reported but do not make the run fail.
        EXPECT_EQ(res.status, 0) << r.args[0];
        EXPECT_EQ(res.out, r.out) << r.args[0];
        EXPECT_EQ(res.err, r.err) << r.args[0];
    }
    // Must come before the join, since the thread waits for it.
    done.set_value();
    thread.join();
}

TEST(Taskwait, UsageAndDescriptorLimit) {
    const std::string usage =
        "usage:\ttw [-v] pid ...\n  (wait for processes to terminate)\n"
        "  -v: verbose; report terminations to standard out\n";
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-v"}}) {
        testkit::run_options o;
        o.args = args;
        // The usage text shows `tw`, the last component of this argv[0], and not the name of the
        // binary.
        o.argv0 = "/x/tw";
        testkit::run_result r = testkit::run(testkit::bin_path("taskwait"), o);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
    }
    std::string bin = testkit::bin_path("taskwait");
    testkit::run_options o;
    // `ulimit -n` sets the soft and the hard limit, which leaves descriptors 3 to 7 for four
    // operands. The limit message is the sole output expected, with no pid reported as missing.
    o.args = {"-c", "ulimit -n 8; exec " + bin + " 999999991 999999992 999999993 999999994"};
    testkit::run_result r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "taskwait: insufficient file descriptors\n");
    // A soft limit that can be raised is raised.
    o.args = {"-c", "ulimit -Sn 8; exec " + bin + " 999999991 999999992 999999993 999999994"};
    r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 0);
    // The four pids have nine digits each, so the messages are equally long and the total shows
    // that there are four, whatever their order.
    EXPECT_EQ(r.err.size(), 4 * std::string("taskwait: no such process: 999999991\n").size());
}
