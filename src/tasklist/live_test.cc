// End-to-end tests of tasklist on live processes that the tests create.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle/unique_dir.h"
#include "platform/procfs/linux_proc_text.h"
#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

// Runs the real program against processes that the tests fork themselves and compares its printed
// lines with what is known of those processes. This helper starts it in the "C" locale with
// PROCFS_TREE removed from its environment; lines and words then bring the output into a form that
// does not depend on column widths. Live processes change while they are looked at, so the tests
// first wait for a settled state, through children, wait_for_args or a readiness call, and only
// then take a listing.
testkit::run_result tasklist(std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    o.env = {{"LC_ALL", "C"}};
    o.unset_env = {"PROCFS_TREE"};
    return testkit::run(testkit::bin_path("tasklist"), o);
}

// A final newline adds no empty line, and empty output gives no lines, so the size can be compared
// directly with the expected number of rows.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// Collapses runs of blanks, so that lines compare independently of widths.
std::string words(const std::string& s) {
    std::istringstream in(s);
    std::string w, out;
    while (in >> w) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The children of `pid`, waiting up to two seconds for `n` of them.
std::vector<pid_t> children(pid_t pid, size_t n) {
    std::vector<pid_t> kids;
    testkit::eventually(
        [&] {
            // Each attempt scans afresh; without this, children found in an earlier attempt would
            // be counted twice.
            kids.clear();
            handle::unique_dir d(opendir("/proc"));
            while (dirent* e = readdir(d.get())) {
                if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
                // A process may end between readdir and this read; it is then passed over.
                procfs::stat_fields st;
                if (procfs::read_stat(atoi(e->d_name), 0, st) == 0 && st.ppid == pid)
                    kids.push_back(st.pid);
            }
            return kids.size() >= n;
        },
        std::chrono::seconds(2));
    // After the time limit the list may hold fewer than n entries, so the caller has to check its
    // size before indexing.
    return kids;
}

// Waits up to two seconds until `pid` runs with the argument list `args` (NUL-separated,
// as /proc shows it) and sleeps: a forked child shows its parent's arguments until its
// exec has placed its own.
void wait_for_args(pid_t pid, const std::string& args) {
    std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    // Running out of time is not reported here; it shows in the comparisons that follow.
    testkit::eventually(
        [&] { return testkit::read_file(cmdline) == args && testkit::process_state(pid) == 'S'; },
        std::chrono::seconds(2));
}

// Kills what is left of a process group when a test ends (before its leader, a
// testkit::child declared first, is collected).
struct group_end {
    pid_t pgid;
    ~group_end() {
        // A negative number signals the whole group. The guard matters: with 0 the signal would go
        // to the test's own group, and with -1 to process 1.
        if (pgid > 0) kill(-pgid, SIGKILL);
    }
};

TEST(Live, SessionLeaderAndMemberOnAPseudoTerminal) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    testkit::child leader_child([slave] {
        // A process can take a controlling terminal only as a session leader, so setsid comes
        // before TIOCSCTTY. It also makes the child's ID both the session and the group ID, which
        // the expected rows below rely on.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        // The shell starts sleep in the background and waits for it, which gives two processes on
        // one terminal. A shell without job control leaves sleep in its own process group.
        execl("/bin/sh", "sh", "-c", "sleep 60 & wait", (char*)nullptr);
    });
    pid_t leader = leader_child.pid();
    group_end members{leader};
    close(slave);
    auto kids = children(leader, 1);
    ASSERT_EQ(kids.size(), 1u);
    pid_t member = kids[0];
    // The length is passed because the text contains NULs: 6 bytes for "sleep" and 3 for "60",
    // each with its terminator. The literal is in two pieces since "\060" would be read as one
    // octal escape.
    wait_for_args(member, std::string("sleep\0"
                                      "60\0",
                                      9));
    wait_for_args(leader, std::string("sh\0-c\0sleep 60 & wait\0", 22));
    std::string tty = std::string(name).substr(5);  // without "/dev/"

    auto res = tasklist({"-t", tty, "-o", "pid,ppid,pgid,sid,tty,s,args"});
    EXPECT_EQ(res.status, 0) << res.err;
    auto got = lines(res.out);
    ASSERT_EQ(got.size(), 3u) << res.out;
    EXPECT_EQ(words(got[0]), "PID PPID PGID SID TT S COMMAND");
    // A set, so that the test does not depend on which of the two rows is printed first.
    std::set<std::string> rows{words(got[1]), words(got[2])};
    auto row = [&](pid_t pid, pid_t ppid, const char* s, const char* args) {
        return std::to_string(pid) + " " + std::to_string(ppid) + " " + std::to_string(leader) +
               " " + std::to_string(leader) + " " + tty + " " + s + " " + args;
    };
    EXPECT_EQ(rows, (std::set<std::string>{row(leader, getpid(), "S", "sh -c sleep 60 & wait"),
                                           row(member, leader, "S", "sleep 60")}));

    // -a and -d show the member but never the leader.
    for (const char* opt : {"-a", "-d"}) {
        // These options select from the whole system, so only the presence or absence of the two
        // known IDs can be checked. The empty header text leaves no header line among the IDs.
        auto sel = tasklist({opt, "-o", "pid="});
        std::set<std::string> pids;
        for (const auto& l : lines(sel.out)) pids.insert(words(l));
        EXPECT_EQ(pids.count(std::to_string(member)), 1u) << opt;
        EXPECT_EQ(pids.count(std::to_string(leader)), 0u) << opt;
    }
    // The terminal's device also matches under another name of it.
    auto dev = tasklist({"-t", "../dev/" + tty, "-o", "pid=", "-o", "tty="});
    EXPECT_EQ(lines(dev.out).size(), 2u);
    // The master stays open up to here: closing it hangs up the terminal, which would end the
    // shell before the listings are taken.
    close(master);
}

TEST(Live, ZombieChild) {
    testkit::child zombie([] { _exit(3); });
    pid_t z = zombie.pid();
    siginfo_t si{};
    // WNOWAIT waits for the exit but leaves the child uncollected, so it is still a zombie when
    // tasklist runs.
    ASSERT_EQ(waitid(P_PID, z, &si, WEXITED | WNOWAIT), 0);
    auto res = tasklist({"-p", std::to_string(z), "-o", "pid,ppid,s,nlwp,tty"});
    EXPECT_EQ(res.status, 0);
    auto got = lines(res.out);
    ASSERT_EQ(got.size(), 2u);
    // A zombie is expected to show no LWPs and no terminal, while its parent is still known.
    EXPECT_EQ(words(got[1]), std::to_string(z) + " " + std::to_string(getpid()) + " Z 0 ?");
    auto f = tasklist({"-f", "-p", std::to_string(z)});
    ASSERT_EQ(lines(f.out).size(), 2u);
    EXPECT_EQ(lines(f.out)[1].substr(lines(f.out)[1].size() - 10), " <defunct>");
}

TEST(Live, ThreadsAreListedWithTheirIds) {
    testkit::child threaded([] {
        std::vector<std::thread> ts;
        // The threads only pause, so the set of IDs stays the same between reading the task
        // directory and running tasklist.
        for (int i = 0; i < 4; ++i) ts.emplace_back([] { pause(); });
        testkit::child::hold();
    });
    ASSERT_TRUE(threaded.wait_ready());
    pid_t c = threaded.pid();
    std::set<std::string> tids;
    DIR* d = opendir(("/proc/" + std::to_string(c) + "/task").c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') tids.insert(e->d_name);
    closedir(d);
    // Four started threads and the main one.
    ASSERT_EQ(tids.size(), 5u);

    auto res = tasklist({"-p", std::to_string(c), "-o", "lwp=", "-o", "nlwp="});
    EXPECT_EQ(res.status, 0);
    std::set<std::string> got;
    for (const auto& l : lines(res.out)) {
        std::istringstream in(l);
        std::string lwp, n;
        in >> lwp >> n;
        got.insert(lwp);
        EXPECT_EQ(n, "5");
    }
    EXPECT_EQ(got, tids);
    // A header and five thread rows with -L; without it, the next line expects a header and one
    // row for the process.
    EXPECT_EQ(lines(tasklist({"-p", std::to_string(c), "-Lf"}).out).size(), 6u);
    EXPECT_EQ(lines(tasklist({"-p", std::to_string(c), "-f"}).out).size(), 2u);
}

TEST(Live, LwpListsAreReadAgainWhenTheCountChanges) {
    testkit::child churn([] {
        // Threads come and go all the time.
        std::thread keep([] { pause(); });
        // The loop never ends, so keep is never destroyed while joinable, which would terminate
        // the child. The count moves between 2 and 3 as the short-lived thread starts and is
        // joined.
        for (;;) {
            std::thread t([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
            t.join();
        }
    });
    pid_t c = churn.pid();
    // Until the threads have begun to come and go.
    ASSERT_TRUE(testkit::eventually([&] { return testkit::thread_count(c) >= 2; }));
    // Whether a thread starts or ends in the middle of a listing is a matter of timing, so it is
    // tried many times.
    for (int i = 0; i < 20; ++i) {
        auto res = tasklist({"-p", std::to_string(c), "-o", "lwp=", "-o", "nlwp="});
        EXPECT_EQ(res.err, "");
        auto got = lines(res.out);
        // Every line of one listing agrees with the LWP count it shows.
        for (const auto& l : got) {
            std::istringstream in(l);
            std::string lwp;
            size_t n = 0;
            in >> lwp >> n;
            // A listing with three rows must show 3 in each of them; a count read at one moment
            // and a thread list read at another would disagree here.
            EXPECT_EQ(n, got.size()) << res.out;
        }
    }
}

TEST(Live, VanishingProcessesAreSkippedSilently) {
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            pid_t k = fork();
            if (k == 0) _exit(0);
            // If fork fails, k is -1, and waitpid with -1 would collect whichever child ends
            // first, possibly the tasklist run that the main thread is waiting for.
            if (k > 0) waitpid(k, nullptr, 0);
        }
    });
    for (int i = 0; i < 10; ++i) {
        auto res = tasklist({"-eLf"});
        // Expectations rather than assertions: an assertion would leave the function before the
        // join below, and destroying a joinable thread terminates the program.
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, "");
    }
    stop = true;
    churn.join();
}

TEST(Live, DefaultSelectionIsOwnTerminal) {
    testkit::run_options o;
    // The program gets a pseudo-terminal of its own, so its default selection must at least
    // contain itself.
    o.pty = true;
    o.env = {{"LC_ALL", "C"}};
    o.unset_env = {"PROCFS_TREE"};
    auto res = testkit::run(testkit::bin_path("tasklist"), o);
    EXPECT_EQ(res.status, 0);
    auto got = lines(res.out);
    ASSERT_GE(got.size(), 2u) << res.out;
    EXPECT_EQ(words(got[0]), "PID TTY TIME CMD");
    bool self = false;
    for (const auto& l : got)
        self |=
            words(l).find(" pts/") != std::string::npos && l.find("tasklist") != std::string::npos;
    EXPECT_TRUE(self) << res.out;

    // Without a terminal (a new session, no terminal opened).
    testkit::child alone([] {
        // A new session starts without a controlling terminal.
        setsid();
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        int err[2];
        if (pipe(err) != 0) _exit(2);
        pid_t g = fork();
        if (g == 0) {
            dup2(err[1], 2);
            execl(testkit::bin_path("tasklist").c_str(), "tasklist", (char*)nullptr);
            // Status 127 marks a failed exec, so it cannot pass for the expected status 1.
            _exit(127);
        }
        // With the parent's write end closed, the read below ends even when the program writes
        // nothing.
        close(err[1]);
        char buf[256] = {};
        ssize_t n = read(err[0], buf, sizeof buf - 1);
        int st = 0;
        waitpid(g, &st, 0);
        bool ok = n > 0 && std::string(buf) == "tasklist: no controlling terminal\n" &&
                  WIFEXITED(st) && WEXITSTATUS(st) == 1;
        // This runs in a forked child, where a failed expectation would not reach the test
        // program, so the verdict travels in the exit status.
        _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(alone.wait(std::chrono::seconds(20)), 0);  // exited with 0
}

TEST(Live, AgreesWithTheSystemPs) {
    // Cross-check a few stable values of process 1 and of this test against ps.
    for (pid_t pid : {1, getpid()}) {
        auto ours = tasklist({"-p", std::to_string(pid), "-o", "pid=", "-o", "ppid=", "-o",
                              "nlwp=", "-o", "user=", "-o", "s="});
        testkit::run_options o;
        o.args = {"-o", "pid=,ppid=,nlwp=,user=,s=", "-p", std::to_string(pid)};
        auto theirs = testkit::run("/bin/ps", o);
        if (theirs.exec_failed || theirs.status != 0) GTEST_SKIP() << "no ps here";
        // Compared word by word, as the two programs may pad their columns differently.
        EXPECT_EQ(words(ours.out), words(theirs.out)) << pid;
    }
}

}  // namespace

// Kernel threads have no argument area: their whole name, as stat gives it, stands in
// for the arguments (not the 15 characters of comm).
TEST(Live, KernelThreadsShowTheirWholeName) {
    std::string pid, name;
    handle::unique_dir d(opendir("/proc"));
    while (dirent* e = readdir(d.get())) {
        procfs::stat_fields st;
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        if (procfs::read_stat(atoi(e->d_name), 0, st) != 0 || !procfs::is_kernel_thread(st))
            continue;
        // Only a name longer than 15 characters can tell the whole name from the short one, so the
        // first such thread is taken.
        if (std::strlen(st.comm) > 15) {
            pid = e->d_name;
            name = st.comm;
            break;
        }
    }
    if (pid.empty()) GTEST_SKIP() << "no kernel thread with a name over 15 characters here";
    auto r = tasklist({"-p", pid, "-o", "args="});
    // The whole output is compared, so a cut name, padding or a header line would all fail.
    EXPECT_EQ(r.out, name + "\n");
}
