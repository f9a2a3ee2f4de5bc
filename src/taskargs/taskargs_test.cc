// taskargs: the locale derivation and escapes, and the program end to end on
// the test process live and in both kinds of core, in the target's locale and
// the caller's, on zombies, system processes and failing operands.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>

#include "platform/grip/testing/inspect_fixture.h"
#include "taskargs/escape.h"
#include "taskargs/target_locale.h"

namespace {

using namespace inspect_test;
using opt_strings = std::vector<std::optional<std::string>>;

TEST(TaskargsLocale, FromTheEnvironment) {
    struct row {
        opt_strings env;
        const char* locale;
    } rows[] = {
        {{}, "C"},
        {{"LANG=ja_JP.EUC-JP"}, "ja_JP.EUC-JP"},
        {{"LANG="}, "C"},
        {{"LANG=en_US.UTF-8", "LC_ALL=ja_JP.UTF-8", "LANG=C"}, "ja_JP.UTF-8"},
        // LC_ALL empty: the entries before it count, those after it not.
        {{"LC_CTYPE=ja_JP.EUC-JP", "LC_ALL=", "LANG=en_US.UTF-8"}, "/ja_JP.EUC-JP/C/C/C/C/C"},
        {{"LANG=en_US", "LC_TIME=C", "LC_TIME=POSIX"}, "/en_US/en_US/POSIX/en_US/en_US/en_US"},
        {{"LC_NUMERIC=C", "LC_CTYPE=C", "LC_TIME=C", "LC_COLLATE=C", "LC_MONETARY=C",
          "LC_MESSAGES=C", "LANG=ja_JP.UTF-8"},
         "C"},
        {{std::nullopt, "LANG=en_US.UTF-8"}, "en_US.UTF-8"},
        // Empty values count as unset, never as the caller's environment ("").
        {{"LC_CTYPE=", "LC_NUMERIC=", "LC_TIME=", "LC_COLLATE=", "LC_MONETARY=", "LC_MESSAGES="},
         "C"},
        {{"LC_CTYPE=", "LC_COLLATE=", "LANG=ja_JP.UTF-8"}, "ja_JP.UTF-8"},
        {{"LC_TIME=POSIX", "LC_TIME=", "LANG=en_US"}, "en_US"},
    };
    for (const row& r : rows) EXPECT_EQ(taskargs::derive_locale(r.env), r.locale);
}

// A string the conversion from the target's code set gives up on is shown as its ASCII
// escape, backslashes single: the original string's, not its wide escape's.
TEST(TaskargsEscape, ConversionGivingUpShowsTheOriginalInAscii) {
    ASSERT_TRUE(std::setlocale(LC_ALL, "C"));
    {
        taskargs::display d("ja_JP.EUC-JP", false);
        ASSERT_TRUE(d.converting());
        EXPECT_EQ(d.show("a\\b\t\xc6\xfc"), "a\\b\\t\\306\\374");
        EXPECT_EQ(d.show("plain"), "plain");
    }
    std::setlocale(LC_ALL, "C");
}

TEST(TaskargsEscape, AsciiAndWide) {
    EXPECT_EQ(taskargs::ascii_escape("a\tb\\c\xff\x01\n", true), "a\\tb\\\\c\\377\\001\\n");
    EXPECT_EQ(taskargs::ascii_escape("a\\b\x7f", false), "a\\b\\177");
    ASSERT_TRUE(std::setlocale(LC_ALL, "C.UTF-8"));
    EXPECT_EQ(taskargs::wide_escape("\xe6\x97\xa5\t\\", true), "\xe6\x97\xa5\\t\\\\");
    // Not valid UTF-8: byte by byte.
    EXPECT_EQ(taskargs::wide_escape("a\xff", true), "a\\377");
    // A character that is not printable: its bytes in octal (U+0085, NEL).
    EXPECT_EQ(taskargs::wide_escape("\xc2\x85", true), "\\302\\205");
    std::setlocale(LC_ALL, "C");
}

// The locale given here is the caller's, the one output is written in; the target's own comes from
// the environment it was started with.
testkit::run_result taskargs_run(std::vector<std::string> args,
                                 const std::string& locale = "C.UTF-8") {
    testkit::run_options o;
    o.args = std::move(args);
    o.env = {{"LC_ALL", locale}};
    o.timeout = std::chrono::seconds(60);
    return testkit::run(testkit::bin_path("taskargs"), o);
}

// Longer by itself than the 79 bytes of the header summary, so the summary is cut, while the argv
// line must still show the argument whole.
const std::string long_arg(200, 'L');

// The test process's arguments and the listing they give in ASCII form,
// after the program and `first` (when not empty).
std::vector<std::string> odd_args() {
    return {"tab\there", "back\\slash", "byte\xff", long_arg};
}
std::string args_listing(const std::string& first = "") {
    std::vector<std::string> shown = {target_path()};
    if (!first.empty()) shown.push_back(first);
    // The escaped spellings of the first three strings of odd_args(), in the same order; a change
    // to one list needs the same change in the other.
    for (const char* a : {"tab\\there", "back\\\\slash", "byte\\377"}) shown.push_back(a);
    shown.push_back(long_arg);
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i)
        out += "argv[" + std::to_string(i) + "]: " + shown[i] + "\n";
    return out;
}
// The header's summary: the first 79 bytes of the arguments, escaped.
std::string summary(const std::string& first = "") {
    // The arguments are joined by single spaces and cut before escaping, so the limit counts raw
    // bytes: a tab uses one of the 79 but prints as two characters.
    std::string raw = target_path() + (first.empty() ? "" : " " + first);
    for (const std::string& a : odd_args()) raw += " " + a;
    return taskargs::ascii_escape(raw.substr(0, 79), true);
}

// Values are copied unescaped, so a caller whose environment holds a tab must replace it with its
// escaped form before comparing.
std::string env_listing(const target& t) {
    std::string out;
    for (size_t i = 0; i < t.env().size(); ++i)
        out += "envp[" + std::to_string(i) + "]: " + t.env()[i] + "\n";
    return out;
}

// Without a newline, find() gives npos, and npos + 1 wraps to 0, so the whole text comes back.
std::string after_header(const std::string& out) {
    return out.substr(out.find('\n') + 1);
}

// The lines of the auxiliary-vector section that these tests know.
void check_auxv(const std::string& section) {
    std::string user = getpwuid(getuid())->pw_name;
    // Twelve zeros and four free hex digits accept user IDs up to 65535. The alternative at the
    // start lets the entry open the section or follow another line.
    std::regex uid("(^|\n)AT_UID +0x0{12}[0-9a-f]{4} " + std::to_string(getuid()) + "\\(" + user +
                   "\\)\n");
    EXPECT_TRUE(std::regex_search(section, uid)) << section;
    std::regex execfn("(^|\n)AT_EXECFN +0x[0-9a-f]{16} " + target_path() + "\n");
    EXPECT_TRUE(std::regex_search(section, execfn)) << section;
    EXPECT_TRUE(std::regex_search(section, std::regex("\nAT_PLATFORM +0x[0-9a-f]{16} x86_64\n")));
    // 0x1000 is the 4096-byte page; the space before the newline is the separator before an empty
    // description.
    EXPECT_TRUE(std::regex_search(section, std::regex("\nAT_PAGESZ +0x0+1000 \n"))) << section;
    EXPECT_TRUE(
        std::regex_search(section, std::regex("\nAT_HWCAP +0x[0-9a-f]{16} fpu .*\\| sse2 ")));
}

TEST(Taskargs, LiveProcessAndBothCores) {
    testkit::temp_dir dir, crash_dir;
    std::vector<std::string> env = {"LANG=C", "HOME=/nowhere", "ODD=a\tb"};
    target live(dir.path(), odd_args(), env);
    ASSERT_TRUE(live.ready());
    std::string args = args_listing();
    std::string envs = env_listing(live);
    // The listing holds the raw tab of ODD, while the program prints it as a backslash and a t.
    envs.replace(envs.find("a\tb"), 3, "a\\tb");

    testkit::run_result r = taskargs_run({live.pid_text()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, live.pid_text() + ":\t" + summary() + "\n" + args);
    // Examining a live process must leave it as it was, so its threads are checked after the
    // program has exited.
    EXPECT_TRUE(live.all_asleep()) << "left stopped or traced";

    r = taskargs_run({"-e", live.pid_text()});
    EXPECT_EQ(after_header(r.out), envs);
    // -x alone: the vector follows the header at once.
    r = taskargs_run({"-x", live.pid_text()});
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 3), "AT_");
    check_auxv(after_header(r.out));

    r = taskargs_run({"-aex", live.pid_text()});
    std::string all = after_header(r.out);
    // The two extra characters are the blank lines after the argument and environment sections;
    // the same sum gives the start of the vector below.
    ASSERT_EQ(all.substr(0, args.size() + envs.size() + 2), args + "\n" + envs + "\n");
    std::string aux = all.substr(args.size() + envs.size() + 2);
    check_auxv(aux);

    std::string core = gcore(dir.path(), live.pid());
    ASSERT_NE(core, "");
    r = taskargs_run({"-aex", core});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "core '" + core + "' of " + live.pid_text() + ":\t" + summary() + "\n");
    // The core must give the same three sections as the live process, auxiliary vector values
    // included.
    EXPECT_EQ(after_header(r.out), all);

    target crashing(crash_dir.path(), odd_args(), env, true);
    ASSERT_TRUE(crashing.ready());
    // The core read below exists only after this call.
    crashing.crash();
    r = taskargs_run({"-ae", crash_dir.path() + "/core"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string crash_envs = env_listing(crashing);
    crash_envs.replace(crash_envs.find("a\tb"), 3, "a\\tb");
    // This target runs with an extra first argument, crash, which moves the others up by one: the
    // tab argument is argv[2] here and argv[1] in the live case.
    std::string crash_args = args_listing("crash");
    EXPECT_EQ(after_header(r.out), crash_args + "\n" + crash_envs);
}

TEST(Taskargs, LostOutputIsAWriteError) {
    testkit::temp_dir dir;
    target live(dir.path(), {}, {"LANG=C"});
    ASSERT_TRUE(live.ready());
    testkit::run_result r = run_tool_into_full("taskargs", {"-aex", live.pid_text()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "taskargs: write error: No space left on device\n");
}

TEST(Taskargs, ParentInVforkIsReadWithoutAStop) {
    vfork_run v("taskargs");
    ASSERT_TRUE(v.answered()) << v.r.err;
    EXPECT_EQ(v.r.status, 0);
    EXPECT_EQ(v.r.out, v.pid + ":\t" + GRIP_TARGET + " vforkthreads\nargv[0]: " + GRIP_TARGET +
                           "\nargv[1]: vforkthreads\n");
}

TEST(Taskargs, ProcessWhoseMainThreadEnded) {
    // Its address space lives on in the other threads.
    test_target t("leaderless");
    ASSERT_TRUE(t.ready());
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'Z'; }));
    std::string pid = std::to_string(t.pid());
    testkit::run_result r = run_tool("taskargs", {pid});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pid + ":\t" + GRIP_TARGET + " leaderless\nargv[0]: " + GRIP_TARGET +
                         "\nargv[1]: leaderless\n");
}

TEST(Taskargs, EucTargetFromUtf8Caller) {
    testkit::temp_dir dir;
    // The same two characters in both encodings. The target's LANG tells the program how to read
    // the bytes, and the caller's locale how to write them.
    const std::string nihongo_euc = "\xc6\xfc\xcb\xdc", nihongo_utf8 = "\xe6\x97\xa5\xe6\x9c\xac";
    target live(dir.path(), {nihongo_euc}, {"LANG=ja_JP.EUC-JP"});
    ASSERT_TRUE(live.ready());
    testkit::run_result r = taskargs_run({live.pid_text()}, "en_US.UTF-8");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, live.pid_text() + ":\t" + target_path() + " " + nihongo_utf8 +
                         "\nargv[0]: " + target_path() + "\nargv[1]: " + nihongo_utf8 + "\n");
    // With -c the bytes are not converted but shown in octal: 0xc6 becomes \306.
    r = taskargs_run({"-c", live.pid_text()}, "en_US.UTF-8");
    EXPECT_EQ(after_header(r.out),
              "argv[0]: " + target_path() + "\nargv[1]: \\306\\374\\313\\334\n");
}

TEST(Taskargs, ZombieSystemProcessAndFailedOperand) {
    testkit::child ended([] { _exit(0); });
    pid_t zombie = ended.pid();
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(zombie) == 'Z'; }));
    testkit::run_result r = taskargs_run({"/nonexistent", std::to_string(zombie), "-e"});
    ended.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "taskargs: cannot examine /nonexistent: no such process or core file\n"
              "taskargs: cannot examine -e: no such process or core file\n");
    // A blank line before each operand, except the first and one that
    // follows a failed operand.
    EXPECT_EQ(r.out, std::to_string(zombie) + ": <defunct>\n\n");

    // The kernel's thread creator, when this system shows it.
    std::string stat = testkit::read_file("/proc/2/stat");
    if (stat.find("(kthreadd)") == std::string::npos) GTEST_SKIP() << "no kthreadd visible";
    r = taskargs_run({"2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("2: \\[?kthreadd\\]?\n"))) << r.out;
}

TEST(Taskargs, StaticProgramEnvironment) {
    static_target proc(GRIP_STATIC_TARGET);
    ASSERT_TRUE(proc.ready());
    testkit::run_result r = taskargs_run({"-ae", proc.pid_text()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The blank line straight after argv[0] shows that the program has one argument and that its
    // environment was still found.
    EXPECT_NE(r.out.find("argv[0]: " + std::string(GRIP_STATIC_TARGET) + "\n\nenvp[0]: "),
              std::string::npos)
        << r.out;
}

// A process that changed its environment shows it as it is now, wherever the
// pointer to it lives, live and in both kinds of core.
class TaskargsChangedEnvironment : public ::testing::TestWithParam<const char*> {
  protected:
    // Runs the program with `args` and checks the environment it shows against
    // `want` (the "envp[n]: " lines), and that each core shows what the live
    // process did.
    static void check(const std::vector<std::string>& args, const std::string& want) {
        std::string program = testkit::build_dir() + "/tests/" + GetParam();
        if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program << " here";
        testkit::temp_dir dir;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        test_target t(argv, {"LANG=C", "CHANGED=old", "DROPPED=x", "KEEP=1"}, dir.path(), true);
        ASSERT_TRUE(t.ready());
        testkit::run_result r = taskargs_run({"-e", std::to_string(t.pid())});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(after_header(r.out), want);
        std::string core = gcore(dir.path(), t.pid());
        ASSERT_NE(core, "");
        std::string all = after_header(taskargs_run({"-aex", std::to_string(t.pid())}).out);
        t.poke();
        t.wait();
        // Each core as the live process was, its vectors in the process's own layout.
        for (const std::string& c : {core, dir.path() + "/core"}) {
            r = taskargs_run({"-e", c});
            EXPECT_EQ(r.status, 0) << c << ": " << r.err;
            EXPECT_EQ(after_header(r.out), want) << c;
            EXPECT_EQ(after_header(taskargs_run({"-aex", c}).out), all) << c;
        }
    }
};

// setenv over a value, unsetenv, and setenv of a new one (which moves the
// environment out of the block the process was started with).
TEST_P(TaskargsChangedEnvironment, SetAndUnset) {
    check({}, "envp[0]: LANG=C\nenvp[1]: CHANGED=new\nenvp[2]: KEEP=1\nenvp[3]: ADDED=yes\n");
}

// clearenv: no entries, not the ones the process was started with.
TEST_P(TaskargsChangedEnvironment, Cleared) {
    check({"clear"}, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, TaskargsChangedEnvironment,
                         ::testing::Values("env_target", "env_target_copy", "env_target_static",
                                           "env_target32"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Taskargs, ThirtyTwoBitProcess) {
    if (target32_path().empty()) GTEST_SKIP() << "no 32-bit programs here (gcc-multilib)";
    test_target t({target32_path(), "x\ty"}, {"LANG=C", "WIDTH=32"});
    ASSERT_TRUE(t.ready());
    testkit::run_result r = taskargs_run({"-aex", std::to_string(t.pid())});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string all = after_header(r.out);
    // The listing has the same form as for a 64-bit process; only the vector after it differs in
    // width.
    std::string head = "argv[0]: " + target32_path() + "\nargv[1]: x\\ty\n\nenvp[0]: LANG=C\n" +
                       "envp[1]: WIDTH=32\n\n";
    ASSERT_EQ(all.substr(0, head.size()), head);
    // The vector in the 32-bit layout, its values in 8 digits.
    std::string aux = all.substr(head.size());
    EXPECT_TRUE(std::regex_search(aux, std::regex("(^|\n)AT_PAGESZ       0x00001000 \n"))) << aux;
    EXPECT_TRUE(
        std::regex_search(aux, std::regex("\nAT_EXECFN +0x[0-9a-f]{8} " + target32_path() + "\n")))
        << aux;
    EXPECT_TRUE(std::regex_search(aux, std::regex("\nAT_PLATFORM +0x[0-9a-f]{8} i686\n")));
}

TEST(Taskargs, Usage) {
    // No operand, an unknown option, and an option without an operand.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-z", "1"}, {"-a"}}) {
        testkit::run_result r = taskargs_run(args);
        EXPECT_EQ(r.status, 2);
        // Compares the first two lines only. The first newline is at index 44, so a search from 60
        // starts inside the second line and finds its end; later lines are ignored.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n', 60) + 1),
                  "usage:  taskargs [-acexF] { pid | core } ...\n"
                  "  (show process arguments and environment)\n");
    }
}

}  // namespace
