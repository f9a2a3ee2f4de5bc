// Tests of taskwait end to end, against processes the test starts (taskwait is not their parent).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "testing/eventually.h"
#include "testing/run_program.h"

using namespace std::chrono_literals;

namespace {

// A shell running `script`, reaped (if still needed) when the object goes.
class child {
  public:
    explicit child(const char* script) {
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~child() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    std::string id() const { return std::to_string(pid_); }

  private:
    pid_t pid_;
};

testkit::run_result taskwait(std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    o.timeout = 20s;
    return testkit::run(testkit::bin_path("taskwait"), o);
}

}  // namespace

TEST(Taskwait, ProcessesAreReportedInTheOrderTheyEnd) {
    child a("sleep 0.2; exit 3");
    child b("sleep 0.6; kill -9 $$");
    std::string b_path = "/proc/" + b.id();
    // Given last, ended first: reported first.
    testkit::run_result r = taskwait({"-v", b_path, a.id()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, a.id() + ": terminated, wait status 0x0300\n" + b_path +
                         ": terminated, wait status 0x0009\n");
    EXPECT_EQ(r.err, "");
}

TEST(Taskwait, LostReportIsAWriteError) {
    child a("exit 0");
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
    child inner("exec unshare --pid --fork --mount-proc sleep 30");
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
    child a("exit 0");
    testkit::run_result r = taskwait({a.id()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Taskwait, StoppedProcessDoesNotEndTheWait) {
    child c("kill -STOP $$; exit 5");
    // Let it stop, then continue it after a while.
    ASSERT_TRUE(testkit::eventually([&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(c.pid()), &info, WSTOPPED | WNOWAIT | WNOHANG) ==
                   0 &&
               info.si_pid == c.pid();
    }));
    auto start = std::chrono::steady_clock::now();
    std::thread resume([&] {
        std::this_thread::sleep_for(400ms);
        kill(c.pid(), SIGCONT);
    });
    testkit::run_result r = taskwait({"-v", c.id()});
    auto took = std::chrono::steady_clock::now() - start;
    resume.join();
    EXPECT_GE(took, 400ms);
    EXPECT_EQ(r.out, c.id() + ": terminated, wait status 0x0500\n");
}

TEST(Taskwait, MissingProcessesAndOperandForms) {
    // A directory that merely holds a stat file like a process's is no process.
    testkit::temp_dir dir;
    dir.write("stat", std::to_string(getpid()) + " (taskwait_test) S 1 1 1 0 -1 4194560\n");
    // A thread is not a process either.
    std::promise<pid_t> thread_id;
    std::promise<void> done;
    std::thread thread([&] {
        thread_id.set_value(gettid());
        done.get_future().wait();
    });
    std::string tid = std::to_string(thread_id.get_future().get());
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
        EXPECT_EQ(res.status, 0) << r.args[0];
        EXPECT_EQ(res.out, r.out) << r.args[0];
        EXPECT_EQ(res.err, r.err) << r.args[0];
    }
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
        o.argv0 = "/x/tw";
        testkit::run_result r = testkit::run(testkit::bin_path("taskwait"), o);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
    }
    std::string bin = testkit::bin_path("taskwait");
    testkit::run_options o;
    o.args = {"-c", "ulimit -n 8; exec " + bin + " 999999991 999999992 999999993 999999994"};
    testkit::run_result r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "taskwait: insufficient file descriptors\n");
    // A soft limit that can be raised is raised.
    o.args = {"-c", "ulimit -Sn 8; exec " + bin + " 999999991 999999992 999999993 999999994"};
    r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.size(), 4 * std::string("taskwait: no such process: 999999991\n").size());
}
