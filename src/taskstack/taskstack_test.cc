// taskstack end to end: the test process live, its gcore core and its kernel
// core, cross-checked against eu-stack; operands that fail; a traced target;
// a statically linked one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/grip/grip.h"
#include "platform/grip/grip_holder.h"
#include "platform/grip/testing/inspect_fixture.h"

namespace {

using namespace inspect_test;

testkit::run_result taskstack(std::vector<std::string> args) {
    return run_tool("taskstack", std::move(args));
}

// Supplies the independent listing that check compares with taskstack's own.
testkit::run_result eu_stack(std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    o.timeout = std::chrono::seconds(60);
    return testkit::run("/usr/bin/eu-stack", o);
}

// Whether `want` appears in `have` in this order (other frames between).
bool in_order(const std::vector<std::string>& have, const std::vector<std::string>& want) {
    // Counts the names matched so far. Looking for read, main in read, main_wait, main, it goes 1,
    // 1, 2 and the result is true.
    size_t i = 0;
    for (const std::string& f : have)
        if (i < want.size() && f == want[i]) ++i;
    return i == want.size();
}

// The LWP whose stack holds `fn`; 0 when none.
int lwp_with(const stacks& s, const std::string& fn) {
    // Meant for listings with LWP headers: without them the stacks are filed under key 0, which
    // would look the same as no match.
    for (const auto& [lwp, frames] : s)
        if (std::find(frames.begin(), frames.end(), fn) != frames.end()) return lwp;
    return 0;
}

// The tests share one live process, started once for the suite, so a test has to leave it running,
// asleep and untraced for the next. The crashed process is gone before the first test; its core
// file and process ID are what remain.
class TaskstackTarget : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::temp_dir;
        live_ = new target(dir_->path(), {"one", "two"}, {"LANG=C"});
        // The crashing process runs in a directory of its own, where its core is looked for later.
        crash_dir_ = new testkit::temp_dir;
        target crashing(crash_dir_->path(), {"three"}, {"LANG=C"}, true);
        // If the process never gets ready, no core is made and KernelCore fails at its access
        // check, while the other tests can still run.
        if (crashing.ready()) {
            crash_pid_ = crashing.pid();
            crashing.crash();
        }
    }
    static void TearDownTestSuite() {
        // The process goes before its directory, because it runs there and its library link lies
        // there.
        delete live_;
        delete dir_;
        delete crash_dir_;
    }

    // Checks a listing of the test process against the names it must show
    // and against eu-stack's listing of the same target.
    static void check(const testkit::run_result& ours, const testkit::run_result& peer,
                      bool crashed) {
        // A failed ASSERT returns from check only; the calling test carries on after it.
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(ours.err, "");
        stacks s = taskstack_stacks(ours.out);
        stacks p = eu_stack_stacks(peer.out);
        // The main thread and the three threads that inspect_target starts.
        ASSERT_EQ(s.size(), 4u) << ours.out;
        // Both maps must agree completely: the same LWP IDs, and for each the same names in the
        // same order. Symbol versions after "@" were cut off by the parser.
        EXPECT_EQ(s, p) << ours.out << peer.out;
        int sleeper = lwp_with(s, "sleeper_thread"), reader = lwp_with(s, "reader_thread"),
            waiter = lwp_with(s, "waiter_thread");
        int main = lwp_with(s, "main");
        // Checked before the IDs are used as keys, since s[0] would quietly insert an empty stack.
        ASSERT_TRUE(sleeper && reader && waiter && main) << ours.out;
        // Only the order is required here, as libc may have frames of its own between these.
        EXPECT_TRUE(in_order(s[sleeper], {"clock_nanosleep", "sleeper_thread", "start_thread"}));
        EXPECT_TRUE(in_order(s[reader], {"read", "reader_thread", "start_thread"}));
        // A C++ function of the library, by its demangled name.
        EXPECT_TRUE(in_order(s[waiter], {"pthread_cond_wait", "probe::wait_on(int)", "probe_wait",
                                         "waiter_thread"}));
        std::map<int, std::string> calls = syscall_names(ours.out);
        EXPECT_EQ(calls[sleeper], "clock_nanosleep") << ours.out;
        EXPECT_EQ(calls[reader], "read");
        // The condition wait sleeps in the futex system call, so this name differs from the
        // function at the top of the stack.
        EXPECT_EQ(calls[waiter], "futex");
        if (crashed) {
            EXPECT_TRUE(in_order(s[main], {"crash_here", "main"})) << ours.out;
            // The trap happens in user code, so the main thread has no system-call line. Using
            // count avoids the entry that calls[main] would insert.
            EXPECT_EQ(calls.count(main), 0u);
        } else {
            EXPECT_TRUE(in_order(s[main], {"read", "main_wait", "main"})) << ours.out;
            EXPECT_EQ(calls[main], "read");
        }
    }

    static testkit::temp_dir* dir_;
    static testkit::temp_dir* crash_dir_;
    static target* live_;
    static pid_t crash_pid_;
};

testkit::temp_dir* TaskstackTarget::dir_;
testkit::temp_dir* TaskstackTarget::crash_dir_;
target* TaskstackTarget::live_;
// Static storage starts it at 0, and it stays so if the crashing process never became ready.
pid_t TaskstackTarget::crash_pid_;

TEST_F(TaskstackTarget, LiveProcessTwiceThenRunsOnUntraced) {
    ASSERT_TRUE(live_->ready());
    std::string pid = live_->pid_text();
    // The second look also sees the sleep the first one interrupted as the
    // system call it is, not as the kernel's restart of it.
    for (int round = 0; round < 2; ++round) {
        testkit::run_result ours = taskstack({pid});
        // The title line holds the process ID, a tab and the command line with the test's two
        // arguments.
        EXPECT_EQ(ours.out.substr(0, ours.out.find('\n')),
                  pid + ":\t" + target_path() + " one two");
        check(ours, eu_stack({"-p", pid}), false);
        // Waits until all four threads sleep again and TracerPid is 0, so a target left attached
        // or stopped fails here before the next round.
        EXPECT_TRUE(live_->all_asleep()) << "left stopped or traced";
    }
}

TEST_F(TaskstackTarget, GcoreCore) {
    ASSERT_TRUE(live_->ready());
    std::string core = gcore(dir_->path(), live_->pid());
    // An empty path would make the operand below meaningless, so the test ends here.
    ASSERT_NE(core, "") << "gcore failed";
    testkit::run_result ours = taskstack({core});
    EXPECT_EQ(ours.out.substr(0, ours.out.find('\n')),
              "core '" + core + "' of " + live_->pid_text() + ":\t" + target_path() + " one two");
    check(ours, eu_stack({"--core=" + core}), false);
    // Neither taking the core nor reading it may disturb the live process, which later tests still
    // use.
    EXPECT_TRUE(live_->all_asleep());
}

TEST_F(TaskstackTarget, KernelCore) {
    // This needs a system that writes a crashing process's core into its working directory under
    // the plain name "core".
    std::string core = crash_dir_->path() + "/core";
    ASSERT_EQ(access(core.c_str(), R_OK), 0) << "no core dumped";
    testkit::run_result ours = taskstack({core});
    // The fixture puts "crash" ahead of the given arguments, hence "crash three" in the title.
    EXPECT_EQ(ours.out.substr(0, ours.out.find('\n')), "core '" + core + "' of " +
                                                           std::to_string(crash_pid_) + ":\t" +
                                                           target_path() + " crash three");
    check(ours, eu_stack({"--core=" + core}), true);
}

TEST_F(TaskstackTarget, FailedOperandIsCountedAndTheOtherShown) {
    ASSERT_TRUE(live_->ready());
    // The good operand sits between two bad ones, which shows that the loop continues after a
    // failure; the two failures make the exit status 2.
    testkit::run_result r = taskstack({"/nonexistent/core", live_->pid_text(), "999999999"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "taskstack: cannot examine /nonexistent/core: no such process or core file\n"
              "taskstack: cannot examine 999999999: no such process\n");
    EXPECT_EQ(taskstack_stacks(r.out).size(), 4u);
}

TEST_F(TaskstackTarget, TracedByAnotherTracer) {
    ASSERT_TRUE(live_->ready());
    testkit::child tracer = tracer_of(live_->pid());
    ASSERT_TRUE(tracer.wait_ready());
    testkit::run_result plain = taskstack({live_->pid_text()});
    testkit::run_result forced = taskstack({"-F", live_->pid_text()});
    tracer.stop();
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "taskstack: cannot examine " + live_->pid_text() +
                             ": process is traced by another process (such as a debugger)\n");
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Not held: the blocked threads still show their system calls.
    EXPECT_EQ(syscall_names(forced.out).size(), 4u) << forced.out;
    EXPECT_TRUE(live_->all_asleep());
}

TEST(Taskstack, StaticSingleThreadedProgram) {
    static_target proc(GRIP_STATIC_TARGET);
    ASSERT_TRUE(proc.ready());
    testkit::run_result r = taskstack({proc.pid_text()});
    EXPECT_EQ(r.status, 0);
    // A static program has no dynamic linker, so the warning about shared library symbols must not
    // appear.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("lwp#"), std::string::npos) << r.out;
    stacks s = taskstack_stacks(r.out);
    // Without a header line the parser never leaves LWP 0, so the single stack is found under that
    // key.
    ASSERT_EQ(s.size(), 1u) << r.out;
    EXPECT_TRUE(in_order(s[0], {"wait_here", "main"})) << r.out;
    EXPECT_EQ(syscall_names(r.out)[0], "pause") << r.out;
}

TEST(Taskstack, SignalHandlerLine) {
    test_target t("handler", "", false, GRIP_TARGET);
    ASSERT_TRUE(t.ready());
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'S'; }));
    testkit::temp_dir dir;
    std::string core = gcore(dir.path(), t.pid());
    for (const std::string& operand : {std::to_string(t.pid()), core}) {
        // If gcore failed, the live process is still examined, and the check after the loop
        // reports the missing core.
        if (operand.empty()) continue;
        testkit::run_result r = taskstack({operand});
        EXPECT_EQ(r.status, 0);
        stacks s = taskstack_stacks(r.out);
        // The __restore_rt frame stands between the handler and the function the signal
        // interrupted.
        EXPECT_TRUE(
            in_order(s[0], {"blocked_read", "on_signal", "__restore_rt", "before_signal", "main"}))
            << r.out;
        // The same signal number shows up twice: as the frame's argument in hex, "a", and in
        // decimal, 10, on the line below.
        std::regex handler(
            " [0-9a-f]{16} __restore_rt \\(a\\)\n"
            " --- called from signal handler with signal 10 \\(SIGUSR1\\) ---\n");
        EXPECT_TRUE(std::regex_search(r.out, handler)) << r.out;
    }
    EXPECT_NE(core, "");
}

// Every frame of a listing: its program counter and name, per LWP.
using frame_list = per_lwp<std::vector<std::pair<uint64_t, std::string>>>;

// The frames of a listing whose `frame` lines hold "PC NAME" in group 1 (a
// frame without a name is "????????").
frame_list frames_of(const std::string& out, const std::regex& header, const std::regex& frame) {
    frame_list f;
    per_lwp_lines(out, header, frame, [&](int lwp, const std::string& pc_name) {
        size_t blank = pc_name.find(' ');
        f[lwp].emplace_back(std::stoull(pc_name.substr(0, blank), nullptr, 16),
                            blank == std::string::npos ? "????????" : pc_name.substr(blank + 1));
    });
    return f;
}

frame_list taskstack_frames(const std::string& out) {
    static const std::regex frame(
        "^ ([0-9a-f]{8}(?:[0-9a-f]{8})? \\S+) +\\(([0-9a-f]+(, [0-9a-f]+){0,4})?\\)( \\+ "
        "[0-9a-f]+)?$");
    return frames_of(out, lwp_header(), frame);
}

frame_list eu_stack_frames(const std::string& out) {
    static const std::regex tid("^TID ([0-9]+):$");
    static const std::regex frame("^#[0-9]+ +0x([0-9a-f]+(?: \\S+)?)$");
    return frames_of(out, tid, frame);
}

// The offset printed after `name` in a listing; -1 when it is not there.
long offset_of(const std::string& out, const std::string& name) {
    std::smatch m;
    std::regex line(" [0-9a-f]+ " + name + " +\\([^)]*\\) \\+ ([0-9a-f]+)\n");
    return std::regex_search(out, m, line) ? std::stol(m[1], nullptr, 16) : -1;
}

// Optimised programs whose calls end their functions: a caller's frame is
// named by its call, not by its return address (the next function's first
// byte, or past the caller's end), live and in both kinds of core, frame by
// frame as eu-stack names them; the offset stays the return address's.
class TaskstackNoreturn : public ::testing::TestWithParam<const char*> {};

TEST_P(TaskstackNoreturn, CallerFramesNamedByTheirCall) {
    testkit::temp_dir dir;
    std::string program = testkit::build_dir() + "/tests/" + GetParam();
    test_target t({program, "none"}, {"LANG=C"}, dir.path(), true);
    ASSERT_TRUE(t.ready());
    std::string pid = std::to_string(t.pid());
    ASSERT_TRUE(testkit::eventually([&] {
        int asleep = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/task"))
            asleep += testkit::process_state(std::stoi(e.path().filename().string())) == 'S';
        return asleep == 3;
    }));
    std::string gcore_file = gcore(dir.path(), t.pid());
    ASSERT_NE(gcore_file, "");
    std::vector<std::pair<std::string, testkit::run_result>> runs;
    runs.emplace_back("live", taskstack({pid}));
    frame_list peer_live = eu_stack_frames(eu_stack({"-p", pid}).out);
    t.poke();
    t.wait();
    std::string kernel_core = dir.path() + "/core";
    ASSERT_EQ(access(kernel_core.c_str(), R_OK), 0) << "no core dumped";
    runs.emplace_back("gcore", taskstack({gcore_file}));
    runs.emplace_back("kernel core", taskstack({kernel_core}));
    std::vector<frame_list> peer = {peer_live,
                                    eu_stack_frames(eu_stack({"--core=" + gcore_file}).out),
                                    eu_stack_frames(eu_stack({"--core=" + kernel_core}).out)};

    // Where mid's call returns: its last byte is the call.
    int err = 0;
    grip_holder h = grip_hold(gcore_file.c_str(), GRIP_ARG_CORES, 0, &err);
    ASSERT_TRUE(h) << err;
    grip_sym_t mid{};
    EXPECT_EQ(grip_lookup_by_name(h.get(), nullptr, "mid", &mid), 0);
    h.reset();

    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& [kind, r] = runs[i];
        SCOPED_TRACE(kind);
        EXPECT_EQ(r.status, 0) << r.err;
        frame_list ours = taskstack_frames(r.out);
        ASSERT_EQ(ours.size(), 3u) << r.out;
        EXPECT_EQ(ours, peer[i]) << r.out;
        stacks s = taskstack_stacks(r.out);
        int worker = lwp_with(s, "worker"), closer = lwp_with(s, "closer");
        int main = lwp_with(s, "main");
        ASSERT_TRUE(worker && closer && main) << r.out;
        EXPECT_TRUE(in_order(s[worker], {"leaf", "mid", "worker", "start_thread"})) << r.out;
        EXPECT_TRUE(in_order(s[closer], {"hang_at_exit", "exit", "finish", "closer"})) << r.out;
        EXPECT_TRUE(in_order(s[main], {"abort", "fatal", "parse", "main"})) << r.out;
        EXPECT_EQ(std::count(s[main].begin(), s[main].end(), "????????"), 0) << r.out;
        EXPECT_EQ(offset_of(r.out, "mid"), static_cast<long>(mid.st_size)) << r.out;
    }
    // The frame that a signal interrupted keeps its exact address (it is no return address);
    // the handler, installed without SA_SIGINFO, is named by the signal its thread blocks.
    EXPECT_TRUE(std::regex_search(
        runs[0].second.out,
        std::regex("__restore_rt \\(6\\)\n -+ called from signal handler with signal 6 "
                   "\\(SIGABRT\\) -+\n [0-9a-f]{16} (__pthread_kill_implementation|"
                   "__pthread_kill_internal|raise) ")))
        << runs[0].second.out;
}

INSTANTIATE_TEST_SUITE_P(Optimised, TaskstackNoreturn,
                         ::testing::Values("inspect_noreturn_o1", "inspect_noreturn_o2"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Taskstack, ThirtyTwoBitProcess) {
    if (target32_path().empty()) GTEST_SKIP() << "no 32-bit programs here (gcc-multilib)";
    test_target t({target32_path()}, {"LANG=C"});
    ASSERT_TRUE(t.ready());
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'S'; }));
    testkit::run_result r = taskstack({std::to_string(t.pid())});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "the linker's list is read in the 32-bit layout";
    stacks s = taskstack_stacks(r.out);
    ASSERT_EQ(s.size(), 2u) << r.out;
    EXPECT_TRUE(in_order(s[t.pid()], {"read", "wait32", "main"})) << r.out;
    // System calls named from the 32-bit table (read is 3 there, close on x86-64).
    EXPECT_EQ(syscall_names(r.out)[t.pid()], "read") << r.out;
    std::regex line("\n-+  lwp# " + std::to_string(t.pid()) + "  -+\n [0-9a-f]{8} read +\\(0, ");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    // The sleep that look interrupted goes on as the kernel's restart_syscall,
    // which a 32-bit process shows as it is (as the manual says).
    r = taskstack({std::to_string(t.pid())});
    std::map<int, std::string> calls = syscall_names(r.out);
    ASSERT_EQ(calls.size(), 2u) << r.out;
    for (const auto& [lwp, call] : calls)
        EXPECT_EQ(call, lwp == t.pid() ? "read" : "restart_syscall") << r.out;
}

TEST_F(TaskstackTarget, LostOutputAndManyFailuresInTheStatus) {
    ASSERT_TRUE(live_->ready());
    testkit::run_result r = run_tool_into_full("taskstack", {live_->pid_text()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "taskstack: write error: No space left on device\n");
    // A count of failed operands above 1 is kept over the write error's 1.
    r = run_tool_into_full("taskstack", {"/nonexistent/a", live_->pid_text(), "/nonexistent/b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "taskstack: cannot examine /nonexistent/a: no such process or core file\n"
              "taskstack: cannot examine /nonexistent/b: no such process or core file\n"
              "taskstack: write error: No space left on device\n");
    // The count of failed operands stops at 255 rather than wrap to 0.
    r = taskstack(failing_operands(dir_->path()));
    EXPECT_EQ(r.status, 255);
}

TEST(Taskstack, ParentInVforkIsShownAtOnce) {
    // Its main thread cannot be stopped until the child moves: it is shown
    // with its system call, the other threads as held.
    vfork_run v("taskstack");
    ASSERT_TRUE(v.answered()) << v.r.err;
    EXPECT_EQ(v.r.status, 0);
    std::regex main_lwp("-  lwp# " + v.pid + "  -+\\n [0-9a-f]{16} vfork    \\(");
    EXPECT_TRUE(std::regex_search(v.r.out, main_lwp)) << v.r.out;
    stacks s = taskstack_stacks(v.r.out);
    EXPECT_EQ(s.size(), 3u) << v.r.out;
    EXPECT_NE(lwp_with(s, "thread_alpha"), 0) << v.r.out;
    EXPECT_EQ(testkit::process_state(v.parent->pid()), 'D');
}

TEST(Taskstack, DeepStackShownWholeAndDamagedStackEnds) {
    // 3,000 calls deep: every frame is shown. A frame whose caller is itself
    // again: the walk ends at the first repeat instead of going round.
    struct stack_case {
        const char* mode;
        std::vector<std::string> order;
        const char* repeated;
        long count;
    };
    for (const stack_case& c :
         {stack_case{"deep", {"read", "deep_call", "main"}, "deep_call", 3001},
          stack_case{"looped", {"read", "looped_frame"}, "looped_frame", 2}}) {
        SCOPED_TRACE(c.mode);
        test_target t(c.mode);
        ASSERT_TRUE(t.ready());
        ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'S'; }));
        testkit::run_result r = taskstack({std::to_string(t.pid())});
        EXPECT_EQ(r.status, 0) << r.err;
        stacks s = taskstack_stacks(r.out);
        ASSERT_EQ(s.size(), 1u) << r.out.substr(0, 400);
        const std::vector<std::string>& frames = s.begin()->second;
        EXPECT_TRUE(in_order(frames, c.order)) << r.out.substr(0, 400);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), c.repeated), c.count)
            << r.out.substr(0, 400);
    }
}

// Cores of a 32-bit process, of both kinds, read in their own layout: frame by
// frame as eu-stack shows them.
TEST(Taskstack, ThirtyTwoBitCores) {
    if (target32_path().empty()) GTEST_SKIP() << "no 32-bit programs here (gcc-multilib)";
    testkit::temp_dir dir;
    test_target t({target32_path(), "crash"}, {"LANG=C"}, dir.path(), true);
    ASSERT_TRUE(t.ready());
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'S'; }));
    std::string gcore_file = gcore(dir.path(), t.pid());
    ASSERT_NE(gcore_file, "");
    t.poke();
    t.wait();
    std::string kernel_core = dir.path() + "/core";
    ASSERT_EQ(access(kernel_core.c_str(), R_OK), 0) << "no core dumped";
    std::string pid = std::to_string(t.pid());
    for (const std::string& core : {gcore_file, kernel_core}) {
        SCOPED_TRACE(core);
        testkit::run_result r = taskstack({core});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                  "core '" + core + "' of " + pid + ":\t" + target32_path() + " crash");
        frame_list ours = taskstack_frames(r.out);
        ASSERT_EQ(ours.size(), 2u) << r.out;
        EXPECT_EQ(ours, eu_stack_frames(eu_stack({"--core=" + core}).out)) << r.out;
        stacks s = taskstack_stacks(r.out);
        EXPECT_TRUE(in_order(s[t.pid()], {"main", "__libc_start_main", "_start"})) << r.out;
        EXPECT_NE(lwp_with(s, "sleeper32"), 0) << r.out;
    }
    // The sleep gcore found, with its arguments from the 32-bit registers.
    testkit::run_result r = taskstack({gcore_file});
    std::regex line("\n-+  lwp# " + pid + "  -+\n [0-9a-f]{8} read +\\(0, [0-9a-f]{8}, 1, ");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
}

TEST(Taskstack, Usage) {
    const std::string text =
        "usage:\ttaskstack [-F] { pid | core } ...\n"
        "  (show process call stack)\n"
        "  -F: force grabbing of the target process\n";
    // No operand at all, an unknown option, and a valid option with no operand after it must give
    // the same answer.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-x", "1"}, {"-F"}}) {
        testkit::run_result r = taskstack(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, text);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
