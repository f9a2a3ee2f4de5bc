// tasklibs end to end: the test process live and in both kinds of core, a
// statically linked program, and operands that fail.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/grip/testing/inspect_fixture.h"

namespace {

using namespace inspect_test;

// The tests start target programs, run the tool on their process IDs or on cores made from them,
// and compare exit status, error text and listing. Because the tool prints resolved paths, the
// expected lines go through canonical() first. Where the title line is not the point,
// after_header() removes it before the comparison. Tests that need root, a mount namespace or a
// 32-bit program skip themselves when it is lacking.
testkit::run_result tasklibs(std::vector<std::string> args) {
    return run_tool("tasklibs", std::move(args));
}

// realpath returns null when the path cannot be resolved; the path then comes back unchanged, so a
// missing library shows up as a failed comparison.
std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

// The objects the test process loads, in load order: the C library (which the
// executable needs), then our library, shown by its real path.
std::string expected_list() {
    return canonical("/lib/x86_64-linux-gnu/libc.so.6") + "\n" + canonical(probe_path()) + "\n";
}

// Without a newline, find gives npos, npos + 1 wraps to 0 and the whole text comes back, so a lone
// line is still compared in full.
std::string after_header(const std::string& out) {
    return out.substr(out.find('\n') + 1);
}

TEST(Tasklibs, LiveProcessAndBothCores) {
    testkit::temp_dir dir, crash_dir;
    target live(dir.path(), {"live"}, {"LANG=C"});
    ASSERT_TRUE(live.ready());
    testkit::run_result r = tasklibs({live.pid_text()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, live.pid_text() + ":\t" + target_path() + " live\n" + expected_list());
    EXPECT_TRUE(live.all_asleep()) << "left stopped or traced";

    std::string core = gcore(dir.path(), live.pid());
    ASSERT_NE(core, "");
    r = tasklibs({core});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "core '" + core + "' of " + live.pid_text() + ":\t" + target_path() +
                         " live\n" + expected_list());
    // A long operand is shown whole, its title line ended.
    std::string long_name = dir.path();
    // Each round adds two characters that name the same directory again, so the operand grows by
    // 1400 characters and still opens the same core.
    for (int i = 0; i < 700; ++i) long_name += "/.";
    long_name += core.substr(dir.path().size());
    r = tasklibs({long_name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "core '" + long_name + "' of " + live.pid_text() + ":\t" + target_path() +
                         " live\n" + expected_list());

    target crashing(crash_dir.path(), {}, {"LANG=C"}, true);
    ASSERT_TRUE(crashing.ready());
    crashing.crash();
    r = tasklibs({crash_dir.path() + "/core"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(after_header(r.out), expected_list());
}

// A statically linked program has no list of loaded libraries, so the title stands alone; this
// must count neither as a failure nor as a reason for a warning.
TEST(Tasklibs, StaticProgramShowsItsHeaderOnly) {
    static_target proc(GRIP_STATIC_TARGET);
    ASSERT_TRUE(proc.ready());
    testkit::run_result r = tasklibs({proc.pid_text()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, proc.pid_text() + ":\t" + GRIP_STATIC_TARGET + "\n");
}

// The bad operand comes first, so the live process is listed only if the operand loop goes on
// after a failure. The status 1 is the count of failed operands.
TEST(Tasklibs, FailedOperandCountsAndTheOtherIsListed) {
    testkit::temp_dir dir;
    target live(dir.path(), {}, {"LANG=C"});
    ASSERT_TRUE(live.ready());
    std::string not_core = dir.write("notes.txt", "not a core\n");
    testkit::run_result r = tasklibs({not_core, live.pid_text()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tasklibs: cannot examine " + not_core + ": file is not a core file\n");
    EXPECT_EQ(after_header(r.out), expected_list());
}

TEST(Tasklibs, LostOutputAndManyFailuresInTheStatus) {
    testkit::temp_dir dir;
    target live(dir.path(), {}, {"LANG=C"});
    ASSERT_TRUE(live.ready());
    testkit::run_result r = run_tool_into_full("tasklibs", {live.pid_text()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tasklibs: write error: No space left on device\n");
    // The count of failed operands stops at 255 rather than wrap to 0.
    r = tasklibs(failing_operands(dir.path()));
    EXPECT_EQ(r.status, 255);
}

TEST(Tasklibs, ParentInVforkIsListedWithoutAStop) {
    vfork_run v("tasklibs");
    ASSERT_TRUE(v.answered()) << v.r.err;
    EXPECT_EQ(v.r.status, 0);
    EXPECT_NE(after_header(v.r.out).find(canonical("/lib/x86_64-linux-gnu/libc.so.6") + "\n"),
              std::string::npos)
        << v.r.out;
}

TEST(Tasklibs, PathsAreResolvedAsTheTargetSeesThem) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    // In the target's own mount namespace `seen` is mounted over `mnt`, and
    // there mnt/lib.so links to probe.so; here mnt is empty.
    testkit::temp_dir dir;
    std::string seen = dir.path() + "/seen", mnt = dir.path() + "/mnt";
    ASSERT_TRUE(std::filesystem::create_directory(seen) && std::filesystem::create_directory(mnt));
    std::filesystem::copy_file(probe_path(), seen + "/probe.so");
    // The link is relative, so it leads to the probe.so beside it: reached as mnt/lib.so it gives
    // mnt/probe.so, the path expected below.
    std::filesystem::create_symlink("probe.so", seen + "/lib.so");
    // unshare and the shell both replace themselves by exec, so t.pid() ends up as the target's
    // own process ID. Private propagation keeps the bind mount out of the test's namespace.
    test_target t(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
         "mount --bind " + seen + " " + mnt + " && exec " + target_path()},
        {"LANG=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "INSPECT_PROBE=" + mnt + "/lib.so"});
    if (!t.ready()) GTEST_SKIP() << "no mount namespace could be made here";
    testkit::run_result r = tasklibs({std::to_string(t.pid())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(after_header(r.out),
              canonical("/lib/x86_64-linux-gnu/libc.so.6") + "\n" + mnt + "/probe.so\n");
}

TEST(Tasklibs, LinkerListThatGoesRoundIsReportedAsDamaged) {
    // LD_BIND_NOW has the functions bound at startup, so no later first call has to search the
    // damaged list.
    test_target t(std::vector<std::string>{GRIP_TARGET, "cyclic"}, {"LANG=C", "LD_BIND_NOW=1"});
    ASSERT_TRUE(t.ready());
    // The time limit turns an endless walk round the list into a failure. The status stays 0
    // because the warning is not counted as a failed operand.
    testkit::run_result r =
        run_tool("tasklibs", {std::to_string(t.pid())}, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "tasklibs: warning: liblinkdb failed to initialize; shared library information "
              "will not be available\n");
    // Each mapped object once, from the mappings.
    std::string libc = canonical("/lib/x86_64-linux-gnu/libc.so.6") + "\n";
    ASSERT_NE(r.out.find(libc), std::string::npos) << r.out;
    // The second search starts one past the first match, so npos means that the line occurs
    // exactly once.
    EXPECT_EQ(r.out.find(libc, r.out.find(libc) + 1), std::string::npos) << r.out;
}

TEST(Tasklibs, ThirtyTwoBitProcess) {
    if (target32_path().empty()) GTEST_SKIP() << "no 32-bit programs here (gcc-multilib)";
    test_target t({target32_path()}, {"LANG=C"});
    ASSERT_TRUE(t.ready());
    testkit::run_result r = tasklibs({std::to_string(t.pid())});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(after_header(r.out), canonical("/usr/lib32/libc.so.6") + "\n");
}

TEST(Tasklibs, Usage) {
    const std::string text =
        "usage:\ttasklibs [-F] { pid | core } ...\n"
        "  (report process dynamic libraries)\n"
        "  -F: force grabbing of the target process\n";
    // The empty list fails for want of an operand; the other has an operand, so only its unknown
    // option can cause the usage message.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-q", "1"}}) {
        testkit::run_result r = tasklibs(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, text);
    }
}

}  // namespace
