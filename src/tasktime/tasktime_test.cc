// Tests of tasktime: the time format and arithmetic, and the program end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tasktime/time_format.h"
#include "testing/run_program.h"

using tasktime::format_line;
using tasktime::time_add;
using tasktime::time_sub;

// Checks the time helpers on fixed values, then runs the built program and examines its exit
// status and standard error. report_re recognises a report and figures turns it into three
// millisecond counts, which the later tests either compare with a wall time taken around the run
// or merely count, three meaning that a report was printed. The signal tests have the command
// signal its parent or itself, or start tasktime with SIGCHLD already ignored.
TEST(TasktimeFormat, ThreeTimeForms) {
    struct row {
        long sec, nsec;
        const char* line;
    } rows[] = {
        {0, 0, "real        0.000\n"},       {59, 999999999, "real       59.999\n"},
        {60, 0, "real     1:00.000\n"},      {3599, 1000000, "real    59:59.001\n"},
        {3600, 0, "real  1:00:00.000\n"},    {3723, 456000000, "real  1:02:03.456\n"},
        {360000, 5, "real 100:00:00.000\n"},
    };
    // Fractions are cut, not rounded: 59.999999999 s stays 59.999 and does not become 1:00.000.
    // Lines are 17 characters wide before the newline, until 100 hours (360000 s) needs one more.
    for (const row& r : rows) EXPECT_EQ(format_line("real", {r.sec, r.nsec}), r.line);
    EXPECT_EQ(format_line("sys", {1, 500000000}), "sys         1.500\n");
}

TEST(TasktimeFormat, BorrowAndCarry) {
    // 100 ns minus 200 ns borrows a second: 5 - 2 - 1 = 2 s, and 1000000100 - 200 = 999999900 ns.
    procfs::timestruc_t d = time_sub({5, 100}, {2, 200});
    EXPECT_EQ(d.tv_sec, 2);
    EXPECT_EQ(d.tv_nsec, 999999900);
    d = time_sub({5, 300}, {2, 200});
    EXPECT_EQ(d.tv_sec, 3);
    EXPECT_EQ(d.tv_nsec, 100);
    // The nanoseconds add up to exactly 1000000000, which must carry and leave 0; the sum one
    // nanosecond lower, below, must not carry.
    procfs::timestruc_t s = time_add({1, 600000000}, {2, 400000000});
    EXPECT_EQ(s.tv_sec, 4);
    EXPECT_EQ(s.tv_nsec, 0);
    s = time_add({1, 600000000}, {0, 399999999});
    EXPECT_EQ(s.tv_sec, 1);
    EXPECT_EQ(s.tv_nsec, 999999999);
}

namespace {

// Groups 1, 3 and 5 hold the whole part, possibly with colons, and 2, 4 and 6 the milliseconds.
// The pattern is searched for, not matched against the whole text, so messages may stand before
// and after the report.
const std::regex report_re(
    "\nreal +([0-9:]+)\\.([0-9]{3})\nuser +([0-9:]+)\\.([0-9]{3})\nsys +([0-9:]+)\\.([0-9]{3})\n");

testkit::run_result run_tasktime(std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    return testkit::run(testkit::bin_path("tasktime"), o);
}

// The three figures of a report, in milliseconds; empty when there is no report.
std::vector<long> figures(const std::string& err) {
    std::smatch m;
    if (!std::regex_search(err, m, report_re)) return {};
    std::vector<long> v;
    // stol stops at the first colon, so this holds for figures below one minute: "0" and "412"
    // give 412.
    for (int i = 1; i <= 5; i += 2) v.push_back(std::stol(m[i]) * 1000 + std::stol(m[i + 1]));
    return v;
}

}  // namespace

TEST(Tasktime, UsageWithoutCommand) {
    testkit::run_options o;
    o.argv0 = "/some/where/tt";
    testkit::run_result r = testkit::run(testkit::bin_path("tasktime"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "usage:\ttt command [ args ... ]\n  (time a command using microstate accounting)\n");
    EXPECT_EQ(r.out, "");
}

TEST(Tasktime, ExitStatusesAndMessages) {
    testkit::temp_dir dir;
    std::string not_executable = dir.write("plain", "echo no\n");
    // A failed exec is reported by the child, so its message comes before the report; death by a
    // signal is told by exit_status, which runs after it. The statuses are 127 for a command not
    // found, 126 for one that cannot be executed, and 128 plus the signal number: 128 + 9 = 137,
    // 128 + 11 = 139.
    struct row {
        std::vector<std::string> args;
        int status;
        std::string message;     // standard error before the report
        std::string after = "";  // and after it
    } rows[] = {
        {{"true"}, 0, ""},
        {{"sh", "-c", "exit 7"}, 7, ""},
        {{"nosuchcommand-4711"},
         127,
         "tasktime: failed to exec nosuchcommand-4711: No such file or directory\n"},
        {{not_executable},
         126,
         "tasktime: failed to exec " + not_executable + ": Permission denied\n"},
        {{"sh", "-c", "kill -9 $$"},
         137,
         "",
         "tasktime: command terminated abnormally by SIGKILL\n"},
        {{"sh", "-c", "kill -SEGV $$"},
         139,
         "",
         "tasktime: command terminated abnormally by SIGSEGV\n"},
    };
    for (const row& r : rows) {
        testkit::run_result res = run_tasktime(r.args);
        EXPECT_EQ(res.status, r.status) << r.args[0];
        std::smatch m;
        // Has to be fatal, since the position and suffix read below mean nothing without a match.
        ASSERT_TRUE(std::regex_search(res.err, m, report_re)) << res.err;
        EXPECT_EQ(res.err.substr(0, static_cast<size_t>(m.position(0))), r.message);
        EXPECT_EQ(m.suffix().str(), r.after);
        EXPECT_EQ(res.out, "");
    }
}

TEST(Tasktime, CommandOutputUntouchedAndReportOnStandardError) {
    testkit::run_options o;
    o.args = {"sh", "-c", "echo out; echo err >&2; read line; echo \"$line\""};
    o.input = "from stdin\n";
    testkit::run_result r = testkit::run(testkit::bin_path("tasktime"), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "out\nfrom stdin\n");
    // The command's own line comes first, then the empty line that opens the report.
    EXPECT_TRUE(r.err.starts_with("err\n\nreal ")) << r.err;
    EXPECT_FALSE(figures(r.err).empty());
}

TEST(Tasktime, CpuBoundChildUserTimeNearRealTime) {
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    testkit::run_result r = run_tasktime({BURN, "400"});
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long wall_ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
    ASSERT_EQ(r.status, 0);
    std::vector<long> f = figures(r.err);
    ASSERT_EQ(f.size(), 3u) << r.err;
    long real = f[0], user = f[1], sys = f[2];
    EXPECT_GE(real, 400);
    // The child is created and ends between the two clock readings, so its real time cannot exceed
    // the time between them.
    EXPECT_LE(real, wall_ms);
    EXPECT_GE(user + sys, 395);
    EXPECT_LE(user + sys, real + 10);
    // Amounts to sys being at most 60 ms.
    EXPECT_GE(user, user + sys - 60) << "a CPU-bound command spends its time in user mode";
}

// The real time is never longer than the wall time around tasktime, also for a user
// who cannot ask the kernel for task statistics (they see clock-tick start times only).
TEST(Tasktime, RealTimeFitsInTheWallTimeForEveryUser) {
    std::vector<std::string> prefix;
    // Root could read the finer start times, so it gives up its user, group and supplementary
    // groups first; other users run tasktime directly.
    if (geteuid() == 0)
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // Where the start falls within a clock tick differs from run to run, so a single run could
    // pass by luck.
    for (int i = 0; i < 30; ++i) {
        std::vector<std::string> args = prefix;
        args.push_back(testkit::bin_path("tasktime"));
        args.push_back("true");
        testkit::run_options o;
        o.args.assign(args.begin() + 1, args.end());
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        testkit::run_result r = testkit::run(args[0], o);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<long> f = figures(r.err);
        ASSERT_EQ(f.size(), 3u) << r.err;
        long wall_ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
        EXPECT_LE(f[0], wall_ms) << "run " << i;
    }
}

TEST(Tasktime, InterruptReachesTheCommandNotTasktime) {
    // The command sends an interrupt to tasktime (its parent), then exits 3 on
    // its own: tasktime survives it and still reports.
    testkit::run_result r = run_tasktime({"sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; exit 3"});
    // The outcome does not depend on timing: signals that arrive early stay pending while blocked,
    // and are discarded when tasktime sets them to be ignored, before it unblocks them.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(figures(r.err).size(), 3u) << r.err;
    // And an interrupt the command receives ends the command.
    r = run_tasktime({"sh", "-c", "kill -INT $$; sleep 5"});
    // 128 + 2 for SIGINT. The parent ignores the signal only after the fork, so the command does
    // not inherit that.
    EXPECT_EQ(r.status, 130);
    EXPECT_TRUE(r.err.ends_with("command terminated abnormally by SIGINT\n")) << r.err;
}

namespace {

// Runs tasktime with SIGCHLD ignored; its exit status, standard error in *err.
int run_with_child_signal_ignored(std::vector<const char*> args, std::string* err) {
    testkit::temp_dir dir;
    std::string err_path = dir.path() + "/err";
    std::string bin = testkit::bin_path("tasktime");
    args.insert(args.begin(), "tasktime");
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across execv, so tasktime starts in this state.
        signal(SIGCHLD, SIG_IGN);
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        execv(bin.c_str(), const_cast<char**>(args.data()));
        // Reached only when execv fails; 99 differs from the statuses the test expects, 3 and 0.
        _exit(99);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    *err = testkit::read_file(err_path);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// If tasktime left SIGCHLD ignored, the kernel would discard the child's status, waitpid would
// fail and the status would stay 0, so getting 3 shows that it was reset. In the grep, the fifth
// hex digit from the right covers bits 16 to 19, and an odd digit there means that bit 16 is set.
TEST(Tasktime, ReportsAndExitsRightWithChildSignalIgnored) {
    std::string err;
    EXPECT_EQ(run_with_child_signal_ignored({"sh", "-c", "exit 3"}, &err), 3);
    EXPECT_EQ(figures(err).size(), 3u) << err;
    // The command still inherits the ignored SIGCHLD (signal 17: bit 16 of SigIgn).
    EXPECT_EQ(run_with_child_signal_ignored(
                  {"grep", "-q", "^SigIgn:.*[13579bdf]....$", "/proc/self/status"}, &err),
              0);
}
