// End-to-end tests of process selection over fixture trees.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tasklist/testing/tree_fixture.h"

namespace tasklist::testing {
namespace {

const std::string usage_text =
    "usage: tasklist [ -aAdeflcjLPy ] [ -o format ] [ -t termlist ]\n"
    "\t[ -u userlist ] [ -U userlist ] [ -G grouplist ]\n"
    "\t[ -p proclist ] [ -g pgrplist ] [ -s sidlist ]\n"
    "  'format' is one or more of:\n"
    "\tuser ruser group rgroup uid ruid gid rgid pid ppid pgid sid taskid\n"
    "\tpri opri pcpu pmem vsz rss osz nice class time etime stime\n"
    "\tf s c lwp nlwp psr tty addr wchan fname comm args projid project pset\n";

// Reading stops at the first word that is not a number. The set drops order and repeats, so tests
// do not depend on the order of the directory scan.
std::set<int> pids_of(const std::string& out) {
    std::set<int> s;
    std::istringstream in(out);
    int pid;
    while (in >> pid) s.insert(pid);
    return s;
}

class Selection : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fixture_dev_dir().empty()) GTEST_SKIP() << "no terminal device files to name";
        // The second user ID only has to differ from the invoking one; no account with that number
        // is needed.
        uint32_t me = getuid(), other = me + 1000;
        // Processes 100, 103 are session leaders, as their pid equals their sid. 103 and 104 have
        // no terminal, 105 is a zombie with no LWPs, 107 alone has group 5, and 108 sits on a
        // device without a file.
        const proc_row rows[] = {
            {100, 1, 100, 100, me, me, 0, "tty1", 1, 'S', "sh", "-sh"},
            {101, 100, 101, 100, me, me, 0, "tty1", 1, 'S', "vi", "vi notes"},
            {102, 100, 102, 100, other, other, 0, "tty1", 1, 'R', "top", "top"},
            {103, 1, 103, 103, me, me, 0, "", 1, 'S', "daemon", "daemon -f"},
            {104, 103, 104, 103, me, me, 0, "", 1, 'S', "worker", "worker 1"},
            {105, 100, 101, 100, me, me, 0, "tty1", 0, 'Z', "gone", ""},
            {106, 1, 106, 110, me, me, 0, "tty2", 1, 'S', "getty", "getty tty2"},
            {107, 1, 107, 111, me, me, 5, "console", 1, 'S', "login", "login"},
            {108, 1, 108, 112, me, me, 0, "#250,3", 1, 'S', "odd", "odd"},
        };
        for (const auto& r : rows) t.add(r);
        // The lister finds its own terminal through this record, so the default selection works
        // from tty1 wherever the tests run.
        t.self(record(rows[1]));
    }

    // The empty heading in "pid=" suppresses the header line, leaving bare numbers for pids_of.
    // Standard error must be empty, so this helper suits only runs without messages.
    std::set<int> select(std::vector<std::string> args, int want_status = 0) {
        args.insert(args.begin(), {"-o", "pid="});
        auto r = t.run(args);
        EXPECT_EQ(r.status, want_status) << r.err;
        EXPECT_EQ(r.err, "");
        return pids_of(r.out);
    }

    tree t;
};

// 102 is on tty1 but belongs to another user. The zombie 105 is missing because a record without
// LWPs is not matched against the terminal list.
TEST_F(Selection, DefaultIsOwnTerminalAndOwnUser) {
    EXPECT_EQ(select({}), (std::set<int>{100, 101}));
}

TEST_F(Selection, EveryProcessAndNonLeaders) {
    std::set<int> all{100, 101, 102, 103, 104, 105, 106, 107, 108};
    EXPECT_EQ(select({"-e"}), all);
    EXPECT_EQ(select({"-A"}), all);
    // Leaders 100 and 103 go, then 104 for having no terminal and 108 for having no terminal name.
    // The zombie 105 stays because it returns before the terminal name is looked up.
    EXPECT_EQ(select({"-a"}), (std::set<int>{101, 102, 105, 106, 107}));
    EXPECT_EQ(select({"-d"}), (std::set<int>{101, 102, 104, 105, 106, 107, 108}));
}

// Naming 103 or 100 with -p changes nothing here: the results equal those of plain -a and -d, as
// leaders are rejected before the lists are tried.
TEST_F(Selection, SessionLeadersStayHiddenWithAOrD) {
    EXPECT_EQ(select({"-a", "-p", "103"}), (std::set<int>{101, 102, 105, 106, 107}));
    EXPECT_EQ(select({"-d", "-p", "100,103"}), (std::set<int>{101, 102, 104, 105, 106, 107, 108}));
    // -a drops a process without terminal even when a list names it.
    EXPECT_EQ(select({"-a", "-p", "104"}), (std::set<int>{101, 102, 105, 106, 107}));
}

// Process 5 does not exist, so a list still in force would leave nothing selected. Both orders are
// tried because the lists are discarded only after the whole command line is parsed.
TEST_F(Selection, EveryProcessDiscardsListsGivenBeforeOrAfter) {
    std::set<int> all{100, 101, 102, 103, 104, 105, 106, 107, 108};
    EXPECT_EQ(select({"-e", "-p", "5"}), all);
    EXPECT_EQ(select({"-p", "5", "-e"}), all);
    EXPECT_EQ(select({"-t", "tty2", "-e"}), all);
}

TEST_F(Selection, IdLists) {
    EXPECT_EQ(select({"-p", "101,103"}), (std::set<int>{101, 103}));
    // Blanks and commas both separate items, and repeated or trailing separators add no empty
    // item.
    EXPECT_EQ(select({"-p", " 101  103 ,"}), (std::set<int>{101, 103}));
    EXPECT_EQ(select({"-p", "101", "-p", "104"}), (std::set<int>{101, 104}));
    // The zombie 105 is in process group 101, so lists of IDs select zombies although a terminal
    // list does not.
    EXPECT_EQ(select({"-g", "101"}), (std::set<int>{101, 105}));
    EXPECT_EQ(select({"-s", "100"}), (std::set<int>{100, 101, 102, 105}));
    // A number too large for a process ID is no error: it selects nothing, prints no message and
    // gives status 1.
    EXPECT_EQ(select({"-p", "99999999999999999999"}, 1), (std::set<int>{}));
}

TEST_F(Selection, TerminalsByNameAndByDevice) {
    EXPECT_EQ(select({"-t", "tty1"}), (std::set<int>{100, 101, 102}));
    EXPECT_EQ(select({"-t", "1"}), (std::set<int>{100, 101, 102}));  // 1 is tty1
    EXPECT_EQ(select({"-t", "console,tty2"}), (std::set<int>{106, 107}));
    EXPECT_EQ(select({"-t", "console tty2"}), (std::set<int>{106, 107}));
    // An unknown terminal name is accepted without a message; it matches no process, so only the
    // status tells.
    EXPECT_EQ(select({"-t", "tty9"}, 1), (std::set<int>{}));

    // Another name of the same device matches by device, and is what is printed.
    const std::string& dev = fixture_dev_dir();
    // With /dev as the device directory the alias is "../dev/tty1". It leads to the same device,
    // but its text differs from the looked-up name "tty1", so only the device number can match.
    std::string alias = "../" + dev.substr(dev.rfind('/') + 1) + "/tty1";
    auto r = t.run({"-t", alias, "-o", "pid=", "-o", "tty="});
    EXPECT_EQ(r.status, 0);
    int p = pid_width();
    char want[256];
    std::snprintf(want, sizeof want, "%*d %-7s\n%*d %-7s\n%*d %-7s\n", p, 100, alias.c_str(), p,
                  101, alias.c_str(), p, 102, alias.c_str());
    // The scan order is not fixed, so lines are compared as multisets, which still notice a line
    // printed twice or missing.
    std::multiset<std::string> got_lines, want_lines;
    std::istringstream a(r.out), b(want);
    for (std::string l; std::getline(a, l);) got_lines.insert(l);
    for (std::string l; std::getline(b, l);) want_lines.insert(l);
    EXPECT_EQ(got_lines, want_lines);
}

TEST_F(Selection, UsersAndGroupsByNameOrNumber) {
    // The expected sets rest on the invoking user being 0, which "root" and "0" name. Process 102
    // then has user 1000 and falls outside them.
    if (getuid() != 0) GTEST_SKIP() << "the rows use the invoking user";
    std::set<int> root{100, 101, 103, 104, 105, 106, 107, 108};
    EXPECT_EQ(select({"-u", "0"}), root);
    EXPECT_EQ(select({"-u", "root"}), root);
    EXPECT_EQ(select({"-U", "root"}), root);
    // "0abc" selects group 0 by its leading digits. That covers 102 as well, whose group is 0
    // though its user differs, and leaves out 107 with group 5.
    EXPECT_EQ(select({"-G", "0abc"}), (std::set<int>{100, 101, 102, 103, 104, 105, 106, 108}));
    EXPECT_EQ(select({"-G", "5"}), (std::set<int>{107}));
}

TEST(LongNames, UsersAndGroupsAreLookedUpByTheirWholeName) {
    // Linux user names are often longer than ten characters.
    struct passwd* pw = nullptr;
    setpwent();
    // The loop has no body: it stops at the first name of more than ten characters, or with a null
    // pointer when the user database has none.
    while ((pw = getpwent()) != nullptr && std::strlen(pw->pw_name) <= 10) {
    }
    if (!pw) {
        endpwent();
        GTEST_SKIP() << "no user with a long name here";
    }
    // The name and ID are copied before endpwent, since the entry lies in storage owned by the
    // library.
    std::string name = pw->pw_name;
    uint32_t uid = pw->pw_uid;
    endpwent();
    tree t;
    t.add(record({40, 1, 40, 40, uid, uid, 0, "", 1, 'S', "svc", "svc"}));
    // This process has the next user ID and must stay out, which shows that the name was resolved
    // to exactly one user.
    t.add(record({41, 1, 41, 41, uid + 1, uid + 1, 0, "", 1, 'S', "other", "other"}));
    auto r = t.run({"-u", name, "-o", "pid="});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pids_of(r.out), (std::set<int>{40}));
}

// Each row holds only the message expected before the usage text. Bad items do not stop the
// parsing: with "-s a -p b" both are reported, in command-line order. A stray operand yields the
// usage text alone.
TEST_F(Selection, BadItemsPrintUsage) {
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"-p", "12x"}, "tasklist: 12x is an invalid non-numeric argument for -p option\n"},
        {{"-g", "1,-2"}, "tasklist: -2 is an invalid non-numeric argument for -g option\n"},
        {{"-s", "a", "-p", "b"},
         "tasklist: a is an invalid non-numeric argument for -s option\n"
         "tasklist: b is an invalid non-numeric argument for -p option\n"},
        {{"-o", "pid,bogus"}, "tasklist: unknown output format: -o bogus\n"},
        {{"-e", "operand"}, ""},
        {{"-Z"}, "tasklist: illegal option -- Z\n"},
        {{"-e", "-t"}, "tasklist: option requires an argument -- t\n"},
    };
    for (const auto& r : rows) {
        auto res = t.run(r.args);
        EXPECT_EQ(res.status, 1) << r.args[0];
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err, r.err + usage_text) << r.args[0];
    }
}

// One unknown name ends the run even though root in the same list is known. The messages come with
// users before groups, not in command-line order, and no usage text follows.
TEST_F(Selection, UnknownUsersAndGroups) {
    auto r = t.run({"-u", "nosuchuser1,root", "-G", "nosuchgroup2", "-U", "nosuchuser3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tasklist: unknown user nosuchuser1\ntasklist: unknown user nosuchuser3\n"
              "tasklist: unknown group nosuchgroup2\n");
}

// No row has process 4242, so the status is 1, yet the header was already printed before the scan.
TEST_F(Selection, NamesIgnoredOptionWarnsAndNothingSelectedKeepsHeader) {
    auto r = t.run({"-n", "/unix", "-p", "4242", "-o", "pid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tasklist: warning: -n option ignored\n");
    // The heading is right-aligned like the numbers: with a width of 7, four blanks precede "PID".
    EXPECT_EQ(r.out, std::string(pid_width() - 3, ' ') + "PID\n");
}

// An own record without a terminal and one whose device has no file give different messages. Both
// end the run before any header.
TEST(DefaultSelection, NeedsAControllingTerminal) {
    struct row {
        const char* tty;
        const char* err;
    } rows[] = {{"", "tasklist: no controlling terminal\n"},
                {"#250,9", "tasklist: can't find controlling terminal\n"}};
    for (const auto& r : rows) {
        tree t;
        t.self(record({5, 1, 5, 5, 0, 0, 0, r.tty, 1, 'S', "x", "x"}));
        auto res = t.run({});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, "");
        EXPECT_EQ(res.err, r.err);
    }
    tree empty;  // no self record at all
    EXPECT_EQ(empty.run({}).err, "tasklist: no controlling terminal\n");
}

TEST(Scan, MissingDirectoryAndUnreadableRecords) {
    testkit::run_options o;
    o.args = {"-e"};
    o.env = {{procfs::PROCFS_TREE_ENV, "/nonexistent/tree"}};
    auto r = testkit::run(testkit::bin_path("tasklist"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tasklist: cannot open PROC directory /nonexistent/tree\n");

    // A directory named like a process without a record is skipped silently;
    // a record that cannot be read whole is reported and the scan goes on.
    tree t;
    t.add(record({7, 1, 7, 7, 0, 0, 0, "", 1, 'S', "a", "a"}));
    // Entry 8 has no psinfo file, so opening it fails and no message is due.
    mkdir((t.path() + "/8").c_str(), 0755);
    mkdir((t.path() + "/9").c_str(), 0755);
    mkdir((t.path() + "/9/psinfo").c_str(), 0755);  // read() fails with EISDIR
    mkdir((t.path() + "/.hidden").c_str(), 0755);
    auto s = t.run({"-e", "-o", "pid="});
    // Process 7 was printed, so the failed read of entry 9 does not change the status.
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(pids_of(s.out), (std::set<int>{7}));
    EXPECT_EQ(s.err, "tasklist: read() on " + t.path() + "/9/psinfo: Is a directory\n");

    // A record whose state code is 0 is not complete yet: skipped.
    tree u;
    procfs::psinfo_t ps = record({7, 1, 7, 7, 0, 0, 0, "", 1, 'S', "a", "a"});
    ps.pr_lwp.pr_state = 0;
    u.add(ps);
    auto v = u.run({"-e", "-o", "pid="});
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "");

    // A listing that cannot be written is no success.
    testkit::run_options w;
    // The shell takes the argument after the command string as $0, here the program's path. Each
    // write to /dev/full fails for lack of space.
    w.args = {"-c", "exec \"$0\" -e >/dev/full", testkit::bin_path("tasklist")};
    w.env = {{procfs::PROCFS_TREE_ENV, t.path()}, {"LC_ALL", "C"}};
    auto full = testkit::run("/bin/sh", w);
    // The scan itself succeeds because it prints process 7; the failure comes from the check of
    // the output at the end of the run.
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tasklist: read() on " + t.path() +
                            "/9/psinfo: Is a directory\n"
                            "tasklist: write error: No space left on device\n");
}

}  // namespace
}  // namespace tasklist::testing
