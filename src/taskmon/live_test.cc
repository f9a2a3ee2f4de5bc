// taskmon on this machine's processes, in line mode: reports, filters, LWPs, totals, errors.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/procfs/linux_proc_text.h"
#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

// What a child process of a test does.
enum class kind { busy, idle, threads, churn, ticker };

// A child process that spins, sleeps, or sleeps in several threads; killed at the end.
// Returned once it is set up (its threads started), except a busy one, which never
// stops to say so.
testkit::child start(kind k) {
    // The child copies k, then runs one branch to its end. A busy, ticker or churn child stays in
    // its own loop, so only the idle and threads kinds get as far as hold().
    testkit::child c([k] {
        // The empty asm with a memory clobber counts as a side effect, so the compiler may not
        // assume that the loop ends and drop it.
        if (k == kind::busy)
            for (;;) __asm__ volatile("" ::: "memory");
        // The three paused threads and the main one make the 4 LWPs that the tests count. They are
        // detached because nobody joins them; they last until the process is killed.
        if (k == kind::threads)
            for (int i = 0; i < 3; ++i) std::thread([] { ::pause(); }).detach();
        // These two kinds loop for ever below, so they have to report ready first, or the
        // wait_ready() in the parent would get no answer.
        if (k == kind::ticker || k == kind::churn) testkit::child::ready();
        // A sleep of 10000 microseconds gives at most about 100 wake-ups a second, the rate that
        // the context switch test relies on.
        if (k == kind::ticker)
            for (;;) ::usleep(10000);
        // Each round starts one thread and joins it, so the process has one or two threads at a
        // time and its LWP ids keep changing.
        if (k == kind::churn)
            for (;;) std::thread([] {}).join();
        testkit::child::hold();
    });
    if (k != kind::busy) c.wait_ready();
    return c;
}

// Whether `pid` holds a file of process `of` open (/proc/OF/...).
bool holds_files_of(pid_t pid, pid_t of) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    // The slash at the end keeps process 12 from matching the files of process 123.
    std::string prefix = "/proc/" + std::to_string(of) + "/";
    DIR* d = ::opendir(dir.c_str());
    // A process that has gone, or whose directory may not be read, counts as holding nothing, so a
    // polling caller just asks again.
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        char link[256];
        // readlinkat adds no terminating zero, hence the string is built from n. A target longer
        // than the buffer is cut, which does no harm because only its start is compared.
        ssize_t n = ::readlinkat(::dirfd(d), e->d_name, link, sizeof link);
        // The entries "." and ".." are no links, so readlinkat returns -1 for them and the test of
        // n skips them.
        if (n > 0 && std::string(link, static_cast<size_t>(n)).rfind(prefix, 0) == 0) found = true;
    }
    ::closedir(d);
    return found;
}

testkit::run_result taskmon(std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    o.timeout = std::chrono::seconds(60);
    return testkit::run(testkit::bin_path("taskmon"), o);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The rows of the last report in `out` below the header starting with `head`.
std::vector<std::vector<std::string>> last_rows(const std::string& out, const std::string& head) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& l : lines(out)) {
        // Each matching header throws away the rows gathered so far, so only those of the last
        // report are left. With -a the process rows come before the totals and are dropped here
        // too, which is why the caller passes the head of the list printed last.
        if (l.rfind(head, 0) == 0) {
            rows.clear();
            continue;
        }
        // Headers of the other lists and the Total line are not rows. A new kind of header has to
        // be added here, or it would be counted as a row.
        if (l.rfind("Total:", 0) == 0 || l.rfind("   PID", 0) == 0 || l.rfind(" NPROC", 0) == 0 ||
            l.rfind("  NLWP", 0) == 0 || l.rfind("PROJID", 0) == 0 || l.rfind("TASKID", 0) == 0)
            continue;
        std::istringstream in(l);
        std::vector<std::string> f;
        // Splitting at blanks makes the columns into indexes. In the normal report SIZE is field
        // 2, STATE 4 and CPU 8, and the name with its number comes last.
        for (std::string w; in >> w;) f.push_back(w);
        rows.push_back(f);
    }
    return rows;
}

int count_prefix(const std::string& out, const std::string& prefix) {
    int n = 0;
    // The comparison gives 0 or 1, so the sum is the number of matching lines.
    for (const std::string& l : lines(out)) n += l.rfind(prefix, 0) == 0;
    return n;
}

std::string me() {
    // The name is cut to 8 characters, the width of the USERNAME column. A user without a passwd
    // entry is known by the number instead.
    struct passwd* pw = ::getpwuid(::getuid());
    return pw ? std::string(pw->pw_name).substr(0, 8) : std::to_string(::getuid());
}

double pct(const std::string& s) {
    // atof stops at the first character that is not part of a number, so "12%" gives 12 and a lone
    // "-" gives 0.
    return std::atof(s.c_str());
}

const char* NORMAL_HEAD =
    "   PID USERNAME  SIZE   RSS STATE  PRI NICE      TIME  CPU PROCESS/NLWP       ";

TEST(LineMode, ThreeCompleteReportsWithTruePidsAndUsers) {
    testkit::child a = start(kind::idle);
    // Interval 1 and count 3 ask for three reports, so the header and the Total line must each
    // appear three times.
    auto r = taskmon({"-c", "-p", std::to_string(a.pid()), "1", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_prefix(r.out, NORMAL_HEAD), 3);
    EXPECT_EQ(count_prefix(r.out, "Total: 1 processes, 1 lwps, load averages: "), 3);
    auto rows = last_rows(r.out, "   PID");
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0][0], std::to_string(a.pid()));
    EXPECT_EQ(rows[0][1], me());
    EXPECT_EQ(rows[0][4], "sleep");
}

// The share of one processor a process got from the kernel while `run` ran, in percent.
template <class Run>
double share_while(pid_t pid, Run run) {
    // User and system time are added, in clock ticks. A process whose stat cannot be read counts
    // as 0.
    auto cpu_ticks = [pid] {
        procfs::stat_fields st;
        return procfs::read_stat(pid, 0, st) == 0 ? st.utime + st.stime : 0;
    };
    uint64_t t0 = cpu_ticks();
    auto w0 = std::chrono::steady_clock::now();
    run();
    uint64_t t1 = cpu_ticks();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    // Ticks divided by ticks per second are CPU seconds, and these are set against the wall time.
    // At 100 ticks a second, 150 ticks within 2 seconds give 75 percent.
    return wall > 0 ? 100.0 * static_cast<double>(t1 - t0) / sysconf(_SC_CLK_TCK) / wall : 0;
}

TEST(LineMode, BusyChildOnTopIdleChildNearZero) {
    testkit::child busy = start(kind::busy);
    testkit::child idle = start(kind::idle);
    // The idle child is named first, so finding the busy one on top shows that the rows were
    // sorted and do not just follow the -p list.
    std::string list = std::to_string(idle.pid()) + "," + std::to_string(busy.pid());
    testkit::run_result r;
    double got = share_while(busy.pid(), [&] { r = taskmon({"-c", "-p", list, "1", "3"}); });
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = last_rows(r.out, "   PID");
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0][0], std::to_string(busy.pid())) << r.out;
    // The share over the last interval, as the kernel gave it: near one whole processor on
    // an idle machine, whatever a loaded machine leaves the child.
    EXPECT_GE(pct(rows[0][8]), std::min(50.0, got / 2)) << r.out << "kernel's share " << got;
    EXPECT_LE(pct(rows[1][8]), 1.0) << r.out;
    // The microstate report puts it at the top too, with its time in USR.
    got = share_while(busy.pid(), [&] { r = taskmon({"-c", "-m", "-p", list, "1", "2"}); });
    ASSERT_EQ(r.status, 0) << r.err;
    rows = last_rows(r.out, "   PID");
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0][0], std::to_string(busy.pid())) << r.out;
    // Fields 2 and 3 are USR and SYS here, unlike in the normal report. They are added because the
    // kernel may book some of the loop's time as system time.
    EXPECT_GE(pct(rows[0][2]) + pct(rows[0][3]), std::min(50.0, got / 2))
        << r.out << "kernel's share " << got;
}

TEST(LineMode, UserFilters) {
    testkit::child a = start(kind::idle);
    std::string pid = std::to_string(a.pid());
    auto r = taskmon({"-c", "-u", me(), "-p", pid, "1", "1"});
    EXPECT_EQ(last_rows(r.out, "   PID").size(), 1u) << r.out;
    // The child runs under the uid of the test, so a filter for the next uid cannot match it.
    r = taskmon({"-c", "-U", std::to_string(::getuid() + 1), "-p", pid, "1", "1"});
    EXPECT_EQ(last_rows(r.out, "   PID").size(), 0u) << r.out;
    // A filter that matches nothing is no error: the report still comes, with zero counts in its
    // Total line.
    EXPECT_EQ(count_prefix(r.out, "Total: 0 processes, 0 lwps"), 1);
}

TEST(LineMode, ProjectAndProcessorFilters) {
    testkit::child a = start(kind::idle);
    std::string pid = std::to_string(a.pid());
    struct row {
        std::vector<std::string> opts;
        size_t rows;
    } rows[] = {
        {{"-j", "default"}, 1},  // every ordinary process is in the default project
        {{"-j", "system"}, 0},   // kernel threads only
        {{"-j", "3"}, 1},       {{"-k", "0"}, 1},
        {{"-C", "0"}, 1},  // LWPs bound to no processor set
        {{"-C", "1"}, 0},
    };
    // Every filter is combined with -p for the one child, so a report has one row if the filter
    // lets it through and none if not.
    for (const row& c : rows) {
        std::vector<std::string> args = {"-c"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        // The interval and the count are operands and have to follow all the options.
        args.insert(args.end(), {"-p", pid, "1", "1"});
        auto r = taskmon(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(last_rows(r.out, "   PID").size(), c.rows) << c.opts[0] << " " << c.opts[1];
    }
}

TEST(LineMode, RealTimeClassRefusedToAnOrdinaryUser) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    testkit::run_options o;
    // setpriv gives up the user, the group and the extra groups, then runs the monitor with the
    // rest of the arguments.
    o.args = {"--reuid=65534",
              "--regid=65534",
              "--clear-groups",
              testkit::bin_path("taskmon"),
              "-R",
              "-c",
              "-n",
              "1",
              "1",
              "1"};
    auto r = testkit::run("/usr/bin/setpriv", o);
    // The refusal is only a warning: the status stays 0 and the report is still printed.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "taskmon: cannot enter the real time class: Operation not permitted\n");
    EXPECT_EQ(count_prefix(r.out, "Total: "), 1);
    // Root may enter it.
    r = taskmon({"-R", "-c", "-n", "1", "1", "1"});
    EXPECT_EQ(r.err, "");
}

TEST(LineMode, LwpRowsOfAThreadedChild) {
    testkit::child a = start(kind::threads);
    // Checked before the monitor runs, so that a child set up wrongly is not taken for a wrong
    // report.
    ASSERT_EQ(testkit::thread_count(a.pid()), 4);
    auto r = taskmon({"-c", "-L", "-p", std::to_string(a.pid()), "1", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_prefix(
                  r.out,
                  "   PID USERNAME  SIZE   RSS STATE  PRI NICE      TIME  CPU PROCESS/LWPID      "),
              2);
    auto rows = last_rows(r.out, "   PID");
    ASSERT_EQ(rows.size(), 4u) << r.out;
    std::vector<std::string> tids;
    for (auto& row : rows) {
        EXPECT_EQ(row[0], std::to_string(a.pid()));
        // The last field is the name, a slash and the LWP id. Searching from the end keeps a slash
        // within the name from being taken for the separator.
        tids.push_back(row.back().substr(row.back().rfind('/') + 1));
    }
    std::sort(tids.begin(), tids.end());
    // On sorted ids, unique returns the end only if no two are equal, so the four rows stand for
    // four different LWPs.
    EXPECT_EQ(std::unique(tids.begin(), tids.end()), tids.end()) << r.out;
    EXPECT_EQ(count_prefix(r.out, "Total: 1 processes, 4 lwps"), 2);
    // The LWP microstate report has a row per LWP as well.
    r = taskmon({"-c", "-L", "-m", "-p", std::to_string(a.pid()), "1", "2"});
    EXPECT_EQ(last_rows(r.out, "   PID").size(), 4u) << r.out;
}

TEST(LineMode, TotalsAddUpToTheRows) {
    testkit::child a = start(kind::idle);
    testkit::child b = start(kind::threads);
    std::string list = std::to_string(a.pid()) + "," + std::to_string(b.pid());
    // count_field tells where the count stands: first in user rows, second in task and project
    // rows, which start with an id. With -L the count is of LWPs, 1 of the idle child and 4 of the
    // threaded one.
    struct row {
        std::vector<std::string> opts;
        std::string head;
        size_t count_field;
        std::string count;
    } rows[] = {
        {{"-a"}, " NPROC USERNAME", 0, "2"},       {{"-t"}, " NPROC USERNAME", 0, "2"},
        {{"-a", "-L"}, "  NLWP USERNAME", 0, "5"}, {{"-T"}, "TASKID    NPROC", 1, "2"},
        {{"-J"}, "PROJID    NPROC", 1, "2"},
    };
    for (const row& c : rows) {
        std::vector<std::string> args = {"-c"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.insert(args.end(), {"-p", list, "1", "1"});
        auto r = taskmon(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto totals = last_rows(r.out, c.head);
        // Both children share the user, task and project of the test, so each kind of total has to
        // fold them into a single row.
        ASSERT_EQ(totals.size(), 1u) << c.opts[0] << "\n" << r.out;
        EXPECT_EQ(totals[0][c.count_field], c.count) << r.out;
        EXPECT_EQ(count_prefix(r.out, "Total: 2 processes, 5 lwps"), 1) << r.out;
    }
}

TEST(LineMode, MicrostateHeadersAndColumns) {
    testkit::child a = start(kind::idle);
    std::string pid = std::to_string(a.pid());
    auto r = taskmon({"-c", "-v", "-p", pid, "1", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_prefix(r.out,
                           "   PID USERNAME USR SYS TRP TFL DFL LCK SLP LAT VCX ICX SCL SIG "
                           "PROCESS/NLWP  "),
              2);
    auto rows = last_rows(r.out, "   PID");
    ASSERT_EQ(rows.size(), 1u);
    // These columns are TRP, TFL, DFL, LCK and LAT, which print_process shows as "-" for an entry
    // without ACCT_ON.
    for (int col : {4, 5, 6, 7, 9}) EXPECT_EQ(rows[0][col], "-") << r.out;
    EXPECT_GE(pct(rows[0][8]), 90) << r.out;  // it sleeps
    // A sleeper that wakes a hundred times a second switches context about
    // that often; one that never wakes, not at all.
    testkit::child tick = start(kind::ticker);
    r = taskmon({"-c", "-m", "-p", pid + "," + std::to_string(tick.pid()), "1", "3"});
    rows = last_rows(r.out, "   PID");
    ASSERT_EQ(rows.size(), 2u) << r.out;
    for (auto& row : rows) {
        EXPECT_EQ(row.size(), 15u) << r.out;
        // With -m the same five columns must hold numbers, the opposite of the -v report above.
        for (int col : {4, 5, 6, 7, 9}) EXPECT_NE(row[col], "-") << r.out;
        int vcx = std::atoi(row[10].c_str());
        // Rows are told apart by pid, so the test does not depend on their order. The ticker needs
        // only 20 switches out of about 100, which leaves room for a loaded machine.
        if (row[0] == pid)
            EXPECT_EQ(vcx, 0) << r.out;
        else
            EXPECT_GE(vcx, 20) << r.out;
    }
}

TEST(LineMode, ThreadsAndProcessesComingAndGoing) {
    testkit::child a = start(kind::churn);
    // Children that end while they are sampled, and threads that come and go.
    std::vector<testkit::child> shortlived;
    for (int i = 0; i < 4; ++i) shortlived.push_back(start(kind::idle));
    std::string list = std::to_string(a.pid());
    for (auto& c : shortlived) list += "," + std::to_string(c.pid());
    testkit::run_options o;
    // Interval 0 with 200 reports keeps the monitor sampling while the children are killed one by
    // one.
    o.args = {"-c", "-L", "-m", "-p", list, "0", "200"};
    o.timeout = std::chrono::seconds(60);
    // Taken before the runner is started, since getpid() inside that child would give the runner's
    // own pid.
    pid_t test = ::getpid();
    testkit::child runner([&] {
        // End one short-lived child after another, each once the monitor samples it.
        for (auto& c : shortlived) {
            // The kill waits until a monitor holds one of the child's /proc files open, so that
            // the process ends while it is being sampled, not before.
            testkit::eventually([&] {
                for (pid_t monitor : testkit::children_named(test, "taskmon"))
                    if (holds_files_of(monitor, c.pid())) return true;
                return false;
            });
            ::kill(c.pid(), SIGKILL);
        }
    });
    // The runner has to be started first, because this call returns only when the monitor has
    // ended.
    auto r = testkit::run(testkit::bin_path("taskmon"), o);
    runner.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_prefix(r.out, "Total: "), 200);
    for (const std::string& l : lines(r.out)) {
        if (l.rfind("Total: ", 0) == 0 || l.rfind("   PID", 0) == 0) continue;
        std::istringstream in(l);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(w);
        // A process that vanishes halfway must lose its whole row or keep a complete one; fewer
        // than 15 fields mean a row that was only partly filled.
        ASSERT_EQ(f.size(), 15u) << l;
    }
}

TEST(LineMode, FewDescriptorsAreRecycledAndTheScanGoesOn) {
    // 40 processes need about 120 cached files; only 64 descriptors are allowed.
    std::vector<testkit::child> kids;
    std::string list;
    for (int i = 0; i < 40; ++i) {
        // The vector keeps all the children until the test ends, so none is gone before the third
        // report.
        kids.push_back(start(kind::idle));
        list += (i ? "," : "") + std::to_string(kids.back().pid());
    }
    testkit::run_options o;
    o.args = {"-c", "ulimit -n 64 && exec \"$0\" -c -m -p \"$1\" 0 3", testkit::bin_path("taskmon"),
              list};
    o.timeout = std::chrono::seconds(60);
    // The shell passes the path and the pid list as $0 and $1, so neither needs quoting in the
    // script. Its exec keeps the lowered limit for the monitor.
    auto r = testkit::run("/bin/sh", o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_prefix(r.out, "Total: 40 processes, 40 lwps"), 3) << r.out;
}

TEST(LineMode, AFailedWriteEndsTheProgramWithWriteError) {
    // A pipeline returns the status of its last command, so each script echoes the monitor's own
    // status to standard error, where one comparison covers message and status. The ignored
    // SIGPIPE is inherited, so the write fails with EPIPE and does not kill the program.
    struct row {
        const char* what;
        std::string script;
        std::string err;
    } rows[] = {
        {"full disk", "\"$0\" -c 0 2 >/dev/full; echo status=$? >&2",
         "taskmon: write error: No space left on device\nstatus=1\n"},
        // The reader gone, SIGPIPE ignored: at interval 0 it must not spin for ever.
        {"reader gone", "trap '' PIPE; { \"$0\" -c 0; echo status=$? >&2; } | true",
         "taskmon: write error: Broken pipe\nstatus=1\n"},
        {"reader gone later",
         "trap '' PIPE; { \"$0\" -c 0; echo status=$? >&2; } | head -c 5000 >/dev/null",
         "taskmon: write error: Broken pipe\nstatus=1\n"},
    };
    for (const row& c : rows) {
        testkit::run_options o;
        o.args = {"-c", c.script, testkit::bin_path("taskmon")};
        // The limit turns a monitor that goes on writing for ever into a failed check of
        // timed_out.
        o.timeout = std::chrono::seconds(30);
        auto r = testkit::run("/bin/sh", o);
        EXPECT_FALSE(r.timed_out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(LineMode, NoDescriptorToReadAProcessIsSaid) {
    // A limit of 5 allows the descriptors 0 to 4, so only 3 and 4 are left for the program's own
    // files.
    testkit::run_options o;
    // Only the three standard streams open, as from a shell.
    o.args = {"-c", "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n 5 && exec \"$0\" -c 1 2",
              testkit::bin_path("taskmon")};
    auto r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "taskmon: cannot read any process: Too many open files\n");
    EXPECT_EQ(r.out, "");
}

TEST(CommandLine, BadInputMessagesAndStatus) {
    // This has to equal the text printed by Usage() byte for byte, so a change to one needs the
    // same change in the other.
    const std::string usage =
        "Usage:\ttaskmon [-acJLmRtTv] [-u euidlist] [-U uidlist]\n\t[-p pidlist] [-P cpulist] "
        "[-C psrsetlist]\n\t[-j projidlist] [-k taskidlist]\n\t[-s key | -S key] [-n "
        "nprocs[,nusers]]\n\t[interval [counter]]\n";
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"-p", "12a"}, "taskmon: illegal argument -- 12a\n"},
        {{"-c", "1", "0"}, "taskmon: invalid counter value\n"},
        {{"-c", "-1"}, usage},
        {{"-n", "0"}, "taskmon: invalid argument for -n\n"},
        {{"-a", "-n", "5,0"}, "taskmon: invalid argument for -n\n"},
        {{"-t", "-m"}, "taskmon: -t option cannot be used with -v or -m\n"},
        {{"-a", "-t"}, "taskmon: -t option cannot be used with -a, -T, and -J\n"},
        {{"-a", "-T"}, "taskmon: options -t or -a cannot be used with -J or -T\n"},
        {{"-T", "-J"}, "taskmon: -T option cannot be used with -J\n"},
        {{"-c", "-s", "foo"}, "taskmon: invalid sort key -- foo\n"},
        {{"-u", "no-such-user-here"}, "taskmon: invalid user name: no-such-user-here\n"},
        {{"-x"}, usage},
        {{"1", "2", "3"}, usage},
    };
    for (const row& c : rows) {
        auto r = taskmon(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        // Empty output shows that the command line is refused before any part of a report is
        // printed.
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

TEST(CommandLine, TotalsAloneTakeTheFirstNumberAndSortKeys) {
    auto r = taskmon({"-c", "-t", "-n", "7", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The machine may have fewer users than 7, so only the upper bound can be checked.
    EXPECT_LE(last_rows(r.out, " NPROC").size(), 7u);
    // -S size lists the smallest first.
    r = taskmon({"-c", "-S", "size", "-n", "30", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = last_rows(r.out, "   PID");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][2], "0K") << r.out;  // kernel threads have no image
}

}  // namespace
