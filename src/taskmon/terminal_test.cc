// taskmon on a real terminal: tmux at 80x24, a resize, q, and a terminal that cannot redraw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sstream>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

// Runs taskmon on private tmux servers and judges it by what it leaves behind: the pane's text,
// the alternate screen flag, the exit status and the terminal's modes. Most tests go through
// start_in_pane, whose shell command leaves its results in a temporary directory, and then act on
// the program with keys, signals or a resize. There pane_status must come before the reads of err
// and stty, since the status file is put in place last. Screen contents change at their own pace,
// so they are polled for.
const char* TMUX = "/usr/bin/tmux";

// A private tmux server, killed at the end.
class tmux_server {
  public:
    // A name of its own for each server: a server just killed may still hold the last one.
    tmux_server()
        : name_("taskmon-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made)) {}
    ~tmux_server() { tmux({"kill-server"}); }
    // Runs one tmux client and waits for it. -L has to stand before the command word, so send-keys
    // q becomes tmux -L taskmon-test-PID-1 send-keys q for the first server.
    testkit::run_result tmux(std::vector<std::string> args) const {
        testkit::run_options o;
        o.args = {"-L", name_};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.timeout = std::chrono::seconds(20);
        return testkit::run(TMUX, o);
    }
    // The pane's visible rows, index 0 at the top. No output gives an empty vector, so rows need a
    // size check before they are indexed.
    std::vector<std::string> screen() const {
        std::vector<std::string> out;
        std::istringstream in(tmux({"capture-pane", "-p"}).out);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

  private:
    static inline int made = 0;
    std::string name_;
};

// rfind from position 0 can match only there, which makes it a prefix test. A row that is not
// captured yet is false, so a poll simply goes on.
bool starts(const std::vector<std::string>& screen, size_t row, const std::string& text) {
    return row < screen.size() && screen[row].rfind(text, 0) == 0;
}

TEST(Screen, RedrawsInPlaceFollowsTheWindowAndRestoresTheTerminal) {
    if (::access(TMUX, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    tmux_server t;
    // The echo and stty run after taskmon, on the screen it gave back. grep -o cuts out either '
    // icanon' or ' -icanon', and the sleep keeps the pane alive to be captured.
    std::string cmd = testkit::bin_path("taskmon") +
                      " -a 1; echo TASKMON-EXIT=$?; stty -a | grep -o ' -*icanon'; sleep 120";
    ASSERT_EQ(t.tmux({"new-session", "-d", "-x", "80", "-y", "24", cmd}).status, 0);
    // 24 rows: 15 process rows, 5 user rows, and the Total line at the bottom.
    std::vector<std::string> s;
    // Counted from 0: header in row 0, processes in 1 to 15, second header in 16, users in 17 to
    // 21, Total in 22.
    bool laid_out = testkit::eventually(
        [&] {
            s = t.screen();
            return starts(s, 0, "   PID USERNAME") && starts(s, 16, " NPROC USERNAME") &&
                   starts(s, 22, "Total: ");
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    ASSERT_TRUE(laid_out) << testing::PrintToString(s);
    EXPECT_FALSE(s[1].empty());
    EXPECT_FALSE(s[17].empty());
    EXPECT_EQ(t.tmux({"display", "-p", "#{alternate_on}"}).out, "1\n");
    // 30 rows: 18 process rows and 8 user rows.
    ASSERT_EQ(t.tmux({"resize-window", "-x", "80", "-y", "30"}).status, 0);
    laid_out = testkit::eventually(
        [&] {
            s = t.screen();
            return starts(s, 19, " NPROC USERNAME") && starts(s, 28, "Total: ");
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    EXPECT_TRUE(laid_out) << testing::PrintToString(s);
    // Later cycles overwrite the earlier ones in place: one header, one Total line.
    int totals = 0, headers = 0;
    // Each comparison adds 0 or 1. A Total line left over in row 22 from the 24-row layout would
    // make the count 2.
    for (const std::string& l : s) {
        totals += l.rfind("Total: ", 0) == 0;
        headers += l.rfind("   PID USERNAME", 0) == 0;
    }
    EXPECT_EQ(totals, 1) << testing::PrintToString(s);
    EXPECT_EQ(headers, 1) << testing::PrintToString(s);

    ASSERT_EQ(t.tmux({"send-keys", "q"}).status, 0);
    bool ended = testkit::eventually(
        [&] {
            s = t.screen();
            for (const std::string& l : s)
                if (l.find("TASKMON-EXIT=0") != std::string::npos) return true;
            return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    ASSERT_TRUE(ended) << testing::PrintToString(s);
    EXPECT_EQ(t.tmux({"display", "-p", "#{alternate_on}"}).out, "0\n");
    // Ends on either form of the word and its result is dropped; the exact comparison below
    // decides, and ' -icanon' fails it.
    testkit::eventually([&] {
        s = t.screen();
        for (const std::string& l : s)
            if (l.find("icanon") != std::string::npos) return true;
        return false;
    });
    bool canonical = false;
    for (const std::string& l : s) canonical |= l == " icanon";
    EXPECT_TRUE(canonical) << testing::PrintToString(s);
}

TEST(Screen, TerminalWithoutCursorUpRunsInLineMode) {
    testkit::temp_dir dir;
    // An entry with smcup and rmcup but no cuu or cuu1: the alternate screen could be entered, yet
    // the cursor cannot be moved up.
    std::string src = dir.write("nocuu.ti",
                                "nocuu|terminal without cursor up,\n"
                                "\tam, cols#80, lines#24,\n"
                                "\tel=\\E[K, smcup=\\E[?1049h, rmcup=\\E[?1049l, home=\\E[H,\n");
    testkit::run_options tic;
    tic.args = {"-o", dir.path(), src};
    ASSERT_EQ(testkit::run("/usr/bin/tic", tic).status, 0);
    testkit::run_options o;
    o.args = {"1", "2"};
    o.pty = true;
    o.env = {{"TERM", "nocuu"}, {"TERMINFO", dir.path()}};
    o.timeout = std::chrono::seconds(30);
    auto r = testkit::run(testkit::bin_path("taskmon"), o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // This is the entry's smcup string, so its absence shows that the alternate screen was never
    // entered.
    EXPECT_EQ(r.out.find("\033[?1049h"), std::string::npos);
    size_t first = r.out.find("Total: ");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total: ", first + 1), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The monitor's process in a pane: the child of the pane's shell.
pid_t pane_child(const tmux_server& t) {
    // pane_pid is the process tmux started in the pane. Its children file lists pids separated by
    // blanks; atoi takes the first and gives 0 for an empty file. kill takes 0 as the caller's own
    // process group, so start_in_pane waits for a value above 0.
    std::string pane = t.tmux({"display", "-p", "#{pane_pid}"}).out;
    pid_t sh = static_cast<pid_t>(std::atoi(pane.c_str()));
    std::string kids = testkit::read_file("/proc/" + std::to_string(sh) + "/task/" +
                                          std::to_string(sh) + "/children");
    return static_cast<pid_t>(std::atoi(kids.c_str()));
}

// Starts taskmon with `opts` in a fresh 80x24 pane after the shell commands
// `before`, its standard error (unless `err_to_pane`), exit status and the
// terminal's modes after it going to files in dir, and waits for its first report.
bool start_in_pane(const tmux_server& t, const testkit::temp_dir& dir,
                   const std::string& opts = "1", const std::string& before = "",
                   bool err_to_pane = false) {
    // With the defaults this runs taskmon 1 2>DIR/err, then writes status.new and stty, and only
    // then renames status.new to status. A reader that finds status therefore finds it whole, with
    // err and stty complete. The text in before is pasted in front as it is and needs its own
    // closing semicolon.
    std::string cmd = before + testkit::bin_path("taskmon") + " " + opts +
                      (err_to_pane ? "" : " 2>" + dir.path() + "/err") + "; echo $? >" +
                      dir.path() + "/status.new; stty -a >" + dir.path() + "/stty; mv " +
                      dir.path() + "/status.new " + dir.path() + "/status; sleep 120";
    if (t.tmux({"new-session", "-d", "-x", "80", "-y", "24", cmd}).status != 0) return false;
    return testkit::eventually(
        [&] {
            auto s = t.screen();
            for (const std::string& l : s)
                if (l.rfind("Total: ", 0) == 0) return pane_child(t) > 0;
            return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
}

// The exit status the pane's shell saw, once the program has ended.
std::string pane_status(const testkit::temp_dir& dir,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The poll's result is dropped: a timeout shows as an empty string, which the test of ignored
    // signals expects.
    testkit::eventually([&] { return !testkit::read_file(dir.path() + "/status").empty(); }, limit,
                        std::chrono::milliseconds(20));
    return testkit::read_file(dir.path() + "/status");
}

// Whether the terminal was back in its usual modes after the program.
bool modes_restored(const testkit::temp_dir& dir) {
    std::string stty = testkit::read_file(dir.path() + "/stty");
    // The blanks on both sides matter: ' -icanon ' and ' echoe ' must not pass for the plain
    // words.
    return stty.find(" icanon ") != std::string::npos && stty.find(" echo ") != std::string::npos;
}

class ScreenSignal : public testing::TestWithParam<int> {};

TEST_P(ScreenSignal, EndsCleanlyAndRestoresTheTerminal) {
    if (::access(TMUX, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    tmux_server t;
    testkit::temp_dir dir;
    ASSERT_TRUE(start_in_pane(t, dir));
    ASSERT_EQ(::kill(pane_child(t), GetParam()), 0);
    // 0 means that taskmon caught the signal and left by itself; death by SIGTERM would read 128 +
    // 15 = 143.
    EXPECT_EQ(pane_status(dir), "0\n");
    EXPECT_EQ(testkit::read_file(dir.path() + "/err"), "");
    EXPECT_EQ(t.tmux({"display", "-p", "#{alternate_on}"}).out, "0\n");
    EXPECT_TRUE(modes_restored(dir)) << testkit::read_file(dir.path() + "/stty");
}

INSTANTIATE_TEST_SUITE_P(TermAndHup, ScreenSignal, testing::Values(SIGTERM, SIGHUP, SIGINT));

// Every other signal whose default action ends the process: the terminal
// comes back, then the signal ends the program, on the screen and in line mode.
struct ending {
    // 1 runs on the screen, -c 1 in line mode; the test names below go by the leading dash.
    const char* opts;
    int sig;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ending.
void PrintTo(const ending& e, std::ostream* os) {
    *os << "taskmon " << e.opts << ", signal " << e.sig;
}

class EndingSignal : public testing::TestWithParam<ending> {};

TEST_P(EndingSignal, RestoresTheTerminalThenEndsByThatSignal) {
    if (::access(TMUX, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    tmux_server t;
    testkit::temp_dir dir;
    // No core file of the signals that would write one.
    ASSERT_TRUE(start_in_pane(t, dir, GetParam().opts, "ulimit -c 0; "));
    ASSERT_EQ(::kill(pane_child(t), GetParam().sig), 0);
    // The shell reports a child killed by a signal as 128 plus its number: SIGQUIT, 3, gives 131.
    EXPECT_EQ(pane_status(dir), std::to_string(128 + GetParam().sig) + "\n");
    EXPECT_EQ(testkit::read_file(dir.path() + "/err"), "");
    EXPECT_EQ(t.tmux({"display", "-p", "#{alternate_on}"}).out, "0\n");
    EXPECT_TRUE(modes_restored(dir)) << testkit::read_file(dir.path() + "/stty");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         testing::Values(ending{"1", SIGQUIT}, ending{"1", SIGUSR1},
                                         ending{"1", SIGUSR2}, ending{"1", SIGALRM},
                                         ending{"1", SIGPIPE}, ending{"1", SIGXCPU},
                                         ending{"1", SIGVTALRM}, ending{"1", SIGPROF},
                                         ending{"1", SIGRTMIN + 1}, ending{"1", SIGSEGV},
                                         ending{"1", SIGABRT}, ending{"-c 1", SIGQUIT},
                                         ending{"-c 1", SIGUSR1}, ending{"-c 1", SIGSEGV}),
                         [](const testing::TestParamInfo<ending>& i) {
                             // Null for a real-time signal, which is then named by number. The
                             // prefix keeps names unique, as SIGQUIT, SIGUSR1 and SIGSEGV occur in
                             // both modes: ScreenQUIT and LineQUIT.
                             const char* abbrev = ::sigabbrev_np(i.param.sig);
                             return std::string(i.param.opts[0] == '-' ? "Line" : "Screen") +
                                    (abbrev ? abbrev : "Sig" + std::to_string(i.param.sig));
                         });

TEST(Screen, ASignalInheritedAsIgnoredStaysIgnored) {
    if (::access(TMUX, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    tmux_server t;
    testkit::temp_dir dir;
    // An empty trap makes the shell ignore the signals, and ignored signals stay so across exec,
    // while caught ones would be reset.
    ASSERT_TRUE(start_in_pane(t, dir, "1", "trap '' USR1 QUIT; "));
    pid_t pid = pane_child(t);
    ASSERT_EQ(::kill(pid, SIGUSR1), 0);
    ASSERT_EQ(::kill(pid, SIGQUIT), 0);
    // Still running a cycle later; then q ends it as usual.
    EXPECT_EQ(pane_status(dir, std::chrono::milliseconds(1500)), "");
    ASSERT_EQ(t.tmux({"send-keys", "q"}).status, 0);
    EXPECT_EQ(pane_status(dir), "0\n");
    EXPECT_EQ(t.tmux({"display", "-p", "#{alternate_on}"}).out, "0\n");
}

TEST(Screen, SuspendGivesTheTerminalBackAndResumeRedraws) {
    if (::access(TMUX, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    tmux_server t;
    testkit::temp_dir dir;
    // An interactive shell with job control, which stops and continues the program.
    ASSERT_EQ(
        t.tmux({"new-session", "-d", "-x", "80", "-y", "24", "/bin/bash --norc --noprofile -i"})
            .status,
        0);
    auto on_screen = [&](const std::string& text) {
        return testkit::eventually(
            [&] {
                for (const std::string& l : t.screen())
                    if (l.find(text) != std::string::npos) return true;
                return false;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(50));
    };
    ASSERT_EQ(t.tmux({"send-keys", "PS1='$ '", "Enter"}).status, 0);
    ASSERT_EQ(t.tmux({"send-keys", testkit::bin_path("taskmon") + " 1", "Enter"}).status, 0);
    ASSERT_TRUE(on_screen("Total: "));
    ASSERT_EQ(t.tmux({"send-keys", "C-z"}).status, 0);
    // bash prints this once it has the terminal again, so the flag can be read without polling.
    ASSERT_TRUE(on_screen("Stopped"));
    EXPECT_EQ(t.tmux({"display", "-p", "#{alternate_on}"}).out, "0\n");
    ASSERT_EQ(t.tmux({"send-keys", "clear; fg", "Enter"}).status, 0);
    EXPECT_TRUE(testkit::eventually(
        [&] {
            auto s = t.screen();
            return !s.empty() && s[0].rfind("   PID USERNAME", 0) == 0 &&
                   t.tmux({"display", "-p", "#{alternate_on}"}).out == "1\n";
        },
        std::chrono::seconds(20), std::chrono::milliseconds(50)));
    ASSERT_EQ(t.tmux({"send-keys", "q"}).status, 0);
    // There is no status file here, so the flag is polled. The shell gets the next keys only after
    // taskmon has let go of the terminal.
    EXPECT_TRUE(testkit::eventually(
        [&] {
            return t.tmux({"display", "-p", "#{alternate_on}"}).out == "0\n";
        },
        std::chrono::seconds(20), std::chrono::milliseconds(50)));
    // The status of the job fg continued.
    ASSERT_EQ(t.tmux({"send-keys", "echo EXIT=$?", "Enter"}).status, 0);
    // The typed command shows as EXIT=$?, so only its output can match.
    EXPECT_TRUE(on_screen("EXIT=0"));
}

TEST(LineModeOnATerminal, QEndsAtOnceAndTheModesComeBack) {
    if (::access(TMUX, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    tmux_server t;
    testkit::temp_dir dir;
    ASSERT_TRUE(start_in_pane(t, dir, "-c 1"));
    // A lone q, no Enter.
    ASSERT_EQ(t.tmux({"send-keys", "q"}).status, 0);
    // In canonical mode the terminal would hold the q back until Enter, and this would time out
    // with an empty string.
    EXPECT_EQ(pane_status(dir, std::chrono::seconds(5)), "0\n");
    EXPECT_TRUE(modes_restored(dir)) << testkit::read_file(dir.path() + "/stty");
}

TEST(Screen, WindowTooSmallEndsTheProgram) {
    if (::access(TMUX, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    tmux_server t;
    testkit::temp_dir dir;
    ASSERT_TRUE(start_in_pane(t, dir));
    // Two headers and the Total line alone would fill 3 rows, leaving none for data.
    ASSERT_EQ(t.tmux({"resize-window", "-x", "80", "-y", "3"}).status, 0);
    EXPECT_EQ(pane_status(dir), "1\n");
    EXPECT_EQ(testkit::read_file(dir.path() + "/err"), "taskmon: window is too small (try -n)\n");
    EXPECT_EQ(t.tmux({"display", "-p", "#{alternate_on}"}).out, "0\n");
    EXPECT_TRUE(modes_restored(dir)) << testkit::read_file(dir.path() + "/stty");
}

TEST(Screen, WindowTooSmallIsSaidAfterTheScreenIsLeft) {
    if (::access(TMUX, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    tmux_server t;
    testkit::temp_dir dir;
    ASSERT_TRUE(start_in_pane(t, dir, "1", "", true));
    ASSERT_EQ(t.tmux({"resize-window", "-x", "80", "-y", "3"}).status, 0);
    EXPECT_EQ(pane_status(dir), "1\n");
    // The message stays on the terminal's own screen (or in its history).
    std::string shown = t.tmux({"capture-pane", "-p", "-S", "-100"}).out;
    // -S -100 reaches 100 lines into the history, since a pane of 3 rows may have scrolled the
    // message off. Text written to the alternate screen would have gone with it.
    EXPECT_NE(shown.find("taskmon: window is too small (try -n)\n"), std::string::npos) << shown;
}

}  // namespace
