// Tests of the record parts a run asks the live source for, and of the values shown with them.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tasklist/command_line.h"
#include "tasklist/needs.h"
#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

// One command line with the five parts expected from it; the initialisers in the table below
// follow this order of fields.
struct parts_case {
    std::vector<std::string> args;
    bool effective_ids, real_ids, resident, arguments, binding;
};

// Parses `args` into `s` and a new printer, then asks for the parts, in the same order as a run:
// needed_parts() needs the options settled. The caller's `s` is filled as well and should be
// fresh.
procfs::live_parts parts_of(std::vector<std::string> args, tasklist::settings& s) {
    tasklist::printer out;
    out.table = tasklist::make_format_table(7);
    std::vector<char*> argv{const_cast<char*>("tasklist")};
    // argv points into the strings of `args`, which is a by-value copy that outlives the parse and
    // may be modified.
    for (auto& a : args) argv.push_back(a.data());
    // The closing null pointer that main's argv has too; the argc below leaves it out.
    argv.push_back(nullptr);
    optind = 0;  // glibc: start a fresh scan, clusters included
    // EXPECT and not ASSERT, since ASSERT_* can only be used in a function that returns void.
    EXPECT_TRUE(
        tasklist::parse_command_line(static_cast<int>(argv.size() - 1), argv.data(), s, out));
    return tasklist::needed_parts(s, out);
}

TEST(Needs, PartsFollowTheColumnsAndTheSelection) {
    const parts_case cases[] = {
        {{"-e"}, false, false, false, false, false},
        {{"-ef"}, true, false, false, true, false},
        {{"-el"}, true, false, false, false, false},
        {{"-ely"}, true, false, true, false, false},
        {{"-elf"}, true, false, false, true, false},
        {{"-eP"}, false, false, false, false, true},
        {{"-efLP"}, true, false, false, true, true},
        {{"-ej"}, false, false, false, false, false},
        {{"-ec"}, false, false, false, false, false},
        {{"-e", "-o", "pid,ppid,user,s,rss,time,args"}, true, false, true, true, false},
        {{"-e", "-o", "pid,psr"}, false, false, false, false, true},
        {{"-e", "-o", "comm"}, false, false, false, true, false},
        {{"-e", "-o", "fname,vsz,pcpu,time"}, false, false, false, false, false},
        {{"-e", "-o", "pmem"}, false, false, true, false, false},
        {{"-e", "-o", "group"}, true, false, false, false, false},
        {{"-e", "-o", "uid,gid"}, true, false, false, false, false},
        {{"-e", "-o", "ruser"}, false, true, false, false, false},
        {{"-e", "-o", "rgid"}, false, true, false, false, false},
        // -o replaces the standard format: -f -P no longer show arguments or binding.
        {{"-efP", "-o", "pid"}, false, false, false, false, false},
        {{"-u", "0", "-o", "pid"}, true, false, false, false, false},
        {{"-U", "0", "-o", "pid"}, false, true, false, false, false},
        {{"-G", "0", "-o", "pid"}, false, true, false, false, false},
        {{"-p", "1"}, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        std::string what;
        // Names the command line in a failure message, as the loop would otherwise not tell which
        // case failed.
        for (const auto& a : c.args) what += a + " ";
        tasklist::settings s;
        procfs::live_parts p = parts_of(c.args, s);
        EXPECT_EQ(p.effective_ids, c.effective_ids) << what;
        EXPECT_EQ(p.real_ids, c.real_ids) << what;
        EXPECT_EQ(p.resident, c.resident) << what;
        EXPECT_EQ(p.arguments, c.arguments) << what;
        EXPECT_EQ(p.binding, c.binding) << what;
    }
}

// Sets the filter directly, without a parse. The value 0 is a real user ID, so the test fails if
// needed_parts() takes it for "no filter".
TEST(Needs, DefaultSelectionNeedsTheEffectiveUser) {
    tasklist::settings s;
    s.uid_filter = 0;
    tasklist::printer out;
    EXPECT_TRUE(tasklist::needed_parts(s, out).effective_ids);
}

// Runs the built program with the C locale, so that its text does not depend on the caller's, and
// without PROCFS_TREE, so that a value set for the test run does not reach it.
testkit::run_result tasklist_run(std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    o.env = {{"LC_ALL", "C"}};
    o.unset_env = {"PROCFS_TREE"};
    return testkit::run(testkit::bin_path("tasklist"), o);
}

// Splits at runs of blanks, so padding and column widths do not matter. An empty line gives an
// empty vector.
std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> v;
    for (std::string w; in >> w;) v.push_back(w);
    return v;
}

// The data line of a one-process listing, split into fields.
std::vector<std::string> row(std::vector<std::string> args) {
    auto r = tasklist_run(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string header, line;
    std::getline(in, header);
    // If there is no data line, `line` stays empty and so does the result. Callers therefore index
    // it with at(), which throws instead of reading past the end.
    std::getline(in, line);
    return fields(line);
}

// A sleeping child; `setup` runs in it first. Returns once the child has run `setup`
// and sleeps, so that every listing sees the same state; its pid is -1 when it did not
// get so far.
template <class F>
testkit::child start_child(F setup, pid_t& pid) {
    testkit::child c([setup] {
        setup();
        testkit::child::hold();
    });
    // Being ready is not yet being asleep: the state is polled until it is 'S', since a listing
    // taken earlier could show another state than the next one. If wait_ready() fails, the state
    // is not polled at all.
    pid = c.wait_ready() &&
                  testkit::eventually([&] { return testkit::process_state(c.pid()) == 'S'; })
              ? c.pid()
              : -1;
    return c;
}

TEST(Needs, BindingShownExactlyWhereAColumnAsksForIt) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // The CPU is taken from the test's own affinity mask, because binding to one outside it could
    // fail. The loop runs downwards and stops at the first hit: a mask of CPUs 0 to 3 gives 3.
    int cpu = -1;
    for (int i = CPU_SETSIZE - 1; i >= 0 && cpu < 0; --i)
        if (CPU_ISSET(i, &all)) cpu = i;
    ASSERT_GE(cpu, 0);
    pid_t bound_pid, free_pid;
    testkit::child bound = start_child(
        [cpu] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            // PID 0 means the caller, here the child, so the mask of the test process is
            // unchanged.
            sched_setaffinity(0, sizeof one, &one);
        },
        bound_pid);
    // Stops here when the child did not start, as -1 would otherwise go into the -p list.
    ASSERT_GT(bound_pid, 0);
    testkit::child free = start_child([] {}, free_pid);
    ASSERT_GT(free_pid, 0);
    std::string b = std::to_string(bound_pid), f = std::to_string(free_pid);
    std::string c = std::to_string(cpu);
    // The free child inherits the test's mask. When that holds a single CPU, the child is in
    // effect bound to it and the number is expected instead of "-".
    bool several = CPU_COUNT(&all) > 1;

    EXPECT_EQ(row({"-p", b, "-o", "pid,psr"}), (std::vector<std::string>{b, c}));
    // Only the first field is compared, since the arguments may split into several.
    EXPECT_EQ(row({"-p", b, "-o", "psr,args"}).at(0), c);
    EXPECT_EQ(row({"-p", f, "-o", "pid,psr"}), (std::vector<std::string>{f, several ? "-" : c}));
    // -P: PID PSR TTY TIME CMD; with -L: PID LWP PSR ...
    EXPECT_EQ(row({"-P", "-p", b}).at(1), c);
    EXPECT_EQ(row({"-P", "-p", f}).at(1), several ? "-" : c);
    EXPECT_EQ(row({"-LP", "-p", b}).at(2), c);
    // The other columns do not change with the binding column.
    auto with = row({"-p", b, "-o", "psr,pid,s,args"});
    // Guards the erase below, which is undefined on an empty vector.
    ASSERT_FALSE(with.empty());
    // Without its first field, psr, the row must equal the listing that never asked for psr. The s
    // column is compared too, which works because start_child() waited for the sleep.
    with.erase(with.begin());
    EXPECT_EQ(with, row({"-p", b, "-o", "pid,s,args"}));
}

// The first fields of every data line of a listing (none when nothing matched).
std::vector<std::string> first_fields(std::vector<std::string> args) {
    auto r = tasklist_run(std::move(args));
    EXPECT_EQ(r.err, "");
    std::istringstream in(r.out);
    std::vector<std::string> v;
    std::string line;
    // Drops the header; unlike row(), this helper takes any number of data lines and does not
    // check the exit status.
    std::getline(in, line);
    while (std::getline(in, line)) v.push_back(fields(line).at(0));
    return v;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(Needs, RealAndEffectiveIdsOfANonDumpableProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change IDs";
    // Users and groups 1 and 2 exist on every system (daemon, bin).
    pid_t pid;
    testkit::child c = start_child(
        [] {
            // The group IDs change first, because a process that has given up root may no longer
            // set them. Real and saved IDs become 1 and the effective ones 2, so a mix-up of real
            // and effective shows in every check below. On failure _exit ends the child without
            // running the exit handlers copied from the test.
            if (setresgid(1, 2, 1) != 0 || setresuid(1, 2, 1) != 0) _exit(1);
            // The files in a non-dumpable process's /proc directory belong to root, so their owner
            // does not tell its effective IDs.
            prctl(PR_SET_DUMPABLE, 0);
        },
        pid);
    ASSERT_GT(pid, 0);
    std::string p = std::to_string(pid);
    EXPECT_EQ(row({"-p", p, "-o", "uid,gid"}), (std::vector<std::string>{"2", "2"}));
    EXPECT_EQ(row({"-p", p, "-o", "ruid,rgid"}), (std::vector<std::string>{"1", "1"}));
    // Both kinds in one run, to see that asking for one does not disturb the other.
    EXPECT_EQ(row({"-p", p, "-o", "uid,ruid,gid,rgid"}),
              (std::vector<std::string>{"2", "1", "2", "1"}));
    // The name of user 2 differs between systems, so the two formats are compared with each other
    // and not with a fixed name.
    EXPECT_EQ(row({"-p", p, "-f"}).at(0), row({"-p", p, "-o", "user"}).at(0));
    // Each list is tried with the matching ID and with the other one: -u must go by the effective
    // user, -U and -G by the real user and group.
    EXPECT_TRUE(contains(first_fields({"-u", "2", "-o", "pid"}), p));
    EXPECT_FALSE(contains(first_fields({"-u", "1", "-o", "pid"}), p));
    EXPECT_TRUE(contains(first_fields({"-U", "1", "-o", "pid"}), p));
    EXPECT_FALSE(contains(first_fields({"-U", "2", "-o", "pid"}), p));
    EXPECT_TRUE(contains(first_fields({"-G", "1", "-o", "pid"}), p));
    EXPECT_FALSE(contains(first_fields({"-G", "2", "-o", "pid"}), p));
}

}  // namespace
