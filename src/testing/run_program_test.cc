// The end-to-end runner itself: streams, status, signals, time limit, terminal.
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include "testing/child.h"
#include "testing/eventually.h"

#include <unistd.h>

#include <csignal>
#include <vector>

using testkit::run;
using testkit::run_options;

namespace {

// Runs small /bin/sh scripts through run and compares the captured result with what each script
// must produce. sh supplies the "-c script" arguments, and a test then adds input, environment,
// time limit or terminal settings before the call. The last two tests watch a live child through
// /proc and poll with eventually, because a child takes on its new command name only some time
// after it is started.
run_options sh(const std::string& script) {
    run_options o;
    o.args = {"-c", script};
    return o;
}

TEST(RunProgram, CapturesStreamsAndStatus) {
    auto o = sh("read x; echo out:$x; echo err:$FOO >&2; exit 3");
    o.input = "hello\n";
    o.env = {{"FOO", "bar"}};
    auto r = run("/bin/sh", o);
    EXPECT_EQ(r.out, "out:hello\n");
    EXPECT_EQ(r.err, "err:bar\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
}

// 1 MiB is more than a pipe holds by default, in both directions: cat stops reading once its
// output pipe is full, so run has to write input and collect output at the same time.
TEST(RunProgram, LargeInputAndOutputDoNotDeadlock) {
    auto o = sh("cat");
    o.input.assign(1 << 20, 'x');
    auto r = run("/bin/sh", o);
    EXPECT_EQ(r.out.size(), size_t{1} << 20);
    EXPECT_EQ(r.status, 0);
}

TEST(RunProgram, InputTheProgramNeverReadsIsDropped) {
    auto o = sh("exit 4");
    o.input.assign(1 << 20, 'x');
    // Whether the shell exits before or during the write varies from run to run, hence the
    // repetition.
    for (int i = 0; i < 20; ++i) {
        auto r = run("/bin/sh", o);
        EXPECT_EQ(r.status, 4);
    }
    // Writing to a pipe without a reader raises SIGPIPE; run must leave neither a changed handler
    // nor a pending signal behind in its caller.
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(RunProgram, ReportsSignalAndTimeout) {
    auto r = run("/bin/sh", sh("kill -9 $$"));
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.status, -1);

    // The background sleep holds the output pipes open as well, so killing the shell alone would
    // not bring end of file for 30 seconds.
    auto o = sh("sleep 30 & sleep 30");
    o.timeout = std::chrono::milliseconds(300);
    r = run("/bin/sh", o);
    EXPECT_TRUE(r.timed_out);
}

TEST(RunProgram, TerminalAndArgv0) {
    auto o = sh("test -t 0 && test -t 1 && stty size && tty >/dev/null && echo \"$0\"");
    o.pty = true;
    o.rows = 30;
    o.cols = 100;
    o.argv0 = "named";
    auto r = run("/bin/sh", o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The terminal turns each "\n" into "\r\n" on output, and with -c and no further operands $0
    // is argv[0].
    EXPECT_EQ(r.out, "30 100\r\nnamed\r\n");
}

TEST(RunProgram, MissingProgram) {
    auto r = run("/nonexistent/program");
    EXPECT_TRUE(r.exec_failed);
    EXPECT_EQ(r.status, 127);
}

}  // namespace

TEST(RunProgram, ChildrenAreFoundByTheirCommandName) {
    // exec keeps the pid and replaces the shell, so the name changes from sh to sleep under the
    // same pid.
    testkit::child c = testkit::child::shell("exec sleep 30");
    // Named so once its exec is done.
    EXPECT_TRUE(testkit::eventually([&] {
        return testkit::children_named(::getpid(), "sleep") == std::vector<pid_t>{c.pid()};
    }));
    EXPECT_EQ(testkit::children_named(::getpid(), "sh"), std::vector<pid_t>{});
    EXPECT_EQ(testkit::thread_count(c.pid()), 1);
    c.stop();
    EXPECT_EQ(testkit::children_named(::getpid(), "sleep"), std::vector<pid_t>{});
    // A child that was killed but not reaped would still have its /proc entry, so 0 shows that
    // stop also waits for it.
    EXPECT_EQ(testkit::thread_count(c.pid()), 0);
}

TEST(Eventually, WaitsForTheConditionAndGivesUpAtTheLimit) {
    int calls = 0;
    EXPECT_TRUE(testkit::eventually([&] { return ++calls == 3; }));
    // False twice, then true: exactly three calls means no further call follows a success.
    EXPECT_EQ(calls, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(testkit::eventually([] { return false; }, std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}
