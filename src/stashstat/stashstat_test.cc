// stashstat end to end over chain files with real mount-point directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "stashstat/testing/stash_chain.h"
#include "testing/run_program.h"

namespace {

using stash_fixture::chain_text;
using stash_fixture::counters_in;
using stash_fixture::mount;

// Gives the tests real directories to serve as mount points, a chain file that names them and a
// way to run stashstat over it. The directories must exist because a path operand is matched by
// the device and inode that stat reports, not by its spelling. A test calls write() or sets chain
// itself before run(), then may read the file back to see which counters were zeroed.
class Stashstat : public ::testing::Test {
  protected:
    void SetUp() override {
        // The parent /a has to be made before /a/sub. No mount list names /a/sub, so it stands for
        // an ordinary directory inside a mount.
        for (const char* d : {"/a", "/b", "/c", "/gone", "/a/sub"})
            ASSERT_EQ(::mkdir((dir.path() + d).c_str(), 0755), 0);
        a = dir.path() + "/a";
        b = dir.path() + "/b";
        c = dir.path() + "/c";
        gone = dir.path() + "/gone";
    }

    // Runs stashstat over the mounts' chain file.
    testkit::run_result run(const std::vector<std::string>& args) {
        testkit::run_options o;
        o.args = args;
        // The C locale keeps gettext from translating and UTC fixes the ctime line, so the
        // expected texts do not depend on the machine.
        o.env = {{"TALLO_CHAIN_FILE", chain}, {"TZ", "UTC"}, {"LC_ALL", "C"}};
        return testkit::run(testkit::bin_path("stashstat"), o);
    }

    // Passing false for with_key leaves out the key record, which binding to a path needs but
    // creating an unbound handle does not.
    void write(const std::vector<mount>& mounts, bool with_key = true) {
        chain = dir.write("chain", chain_text(mounts, with_key));
    }

    // Counters follow the order of stats_counters: hits, misses, passes, fails, modifies,
    // gc_count, gc_time, gc_before, gc_after. Ids count from 1 in entry order, since an id out of
    // its place makes the key lookup of a named path fail. The unmounted entry holds nines so that
    // listing or zeroing it by mistake would show.
    std::vector<mount> standard() const {
        return {{1, true, a, {0, 0, 4, 1, 2, 0, 0, 0, 0}},
                {2, true, b, {3, 1, 0, 0, 0, 2, 86400, 10, 5}},
                {3, false, gone, {9, 9, 9, 9, 9, 9, 9, 9, 9}},
                {4, true, c, {1, 2, 0, 0, 0, 1, 0, 0, 0}}};
    }

    // Has to mirror the texts and widths in print_stats. The rate arrives as text already padded
    // to five columns, and the line about the last garbage collection is left to the caller.
    static std::string report(const std::string& mnt, const std::string& rate, int h, int m, int p,
                              int f, int mod, int gc) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "\n    %s\n\t         cache hit rate: %s%% (%d hits, %d misses)\n"
                      "\t     consistency checks: %6d (%d pass, %d fail)\n"
                      "\t               modifies: %6d\n\t     garbage collection: %6d\n",
                      mnt.c_str(), rate.c_str(), h, m, p + f, p, f, mod, gc);
        return buf;
    }

    testkit::temp_dir dir;
    std::string chain, a, b, c, gone;
};

TEST_F(Stashstat, EveryMountedEntryWithItsHitRate) {
    write(standard());
    auto r = run({});
    // No hits and no misses count as 100%; 3 of 4 gives 75; 1 of 3 gives 33, as the division
    // truncates. The third mount has collected once but its time is 0, so no date line follows its
    // report.
    EXPECT_EQ(r.out, report(a, "  100", 0, 0, 4, 1, 2, 0) + report(b, "   75", 3, 1, 0, 0, 0, 2) +
                         "\tlast garbage collection: Fri Jan  2 00:00:00 1970\n" +
                         report(c, "   33", 1, 2, 0, 0, 0, 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stashstat, NamedMountsInOrderAndErrorsBetween) {
    write(standard());
    auto r = run({c, dir.path() + "/none", a});
    EXPECT_EQ(r.out, report(c, "   33", 1, 2, 0, 0, 0, 1) + report(a, "  100", 0, 0, 4, 1, 2, 0));
    EXPECT_EQ(r.err, "stashstat: Cannot stat " + dir.path() + "/none\n");
    // The bad path in the middle sets 3 (STATS_EPATH), and the good path after it leaves that
    // status as it is.
    EXPECT_EQ(r.status, 3);
}

TEST_F(Stashstat, ZeroesOnlyThePrintedMounts) {
    write(standard());
    auto r = run({"-z", b});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = testkit::read_file(chain);
    EXPECT_EQ(counters_in(text, 2), std::vector<std::uint32_t>(9, 0));
    EXPECT_EQ(counters_in(text, 1), standard()[0].counters);
    // A repeated z just sets the same flag again. Without operands the run covers the mounted
    // entries 1, 2 and 4.
    r = run({"-zz"});
    EXPECT_EQ(r.status, 0) << r.err;
    text = testkit::read_file(chain);
    for (int id : {1, 2, 4}) EXPECT_EQ(counters_in(text, id), std::vector<std::uint32_t>(9, 0));
    EXPECT_EQ(counters_in(text, 3), standard()[2].counters) << "an unmounted entry is left";
    EXPECT_EQ(run({a}).out, report(a, "  100", 0, 0, 0, 0, 0, 0));
}

TEST_F(Stashstat, ErrorsAndTheirStatus) {
    write(standard());
    struct row {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // Usage errors give 255 and path errors give STATS_EPATH. The gone directory does exist, so
    // stat succeeds; it is refused because its entry is marked unmounted. Each row needs at least
    // one argument, as the failure messages use the first.
    const row rows[] = {
        {{"-x"}, "Usage: stashstat [ -z ] [ path ... ]\n", 255},
        {{a + "/sub"}, "stashstat: " + a + "/sub: not a stashfs mountpoint\n", 3},
        {{gone}, "stashstat: " + gone + ": not a stashfs mountpoint\n", 3},
        {{dir.path()}, "stashstat: " + dir.path() + ": not a stashfs mountpoint\n", 3},
        {{"/nonexistent/x"}, "stashstat: Cannot stat /nonexistent/x\n", 3},
    };
    for (const auto& rw : rows) {
        auto r = run(rw.args);
        EXPECT_EQ(r.out, "") << rw.args[0];
        EXPECT_EQ(r.err, rw.err) << rw.args[0];
        EXPECT_EQ(r.status, rw.status) << rw.args[0];
    }
}

TEST_F(Stashstat, StatisticsThatCannotBeHad) {
    write(standard(), false);
    auto r = run({a});
    // Binding looks up the key record before it looks at the path, so its absence is a tallo
    // error, status 5.
    EXPECT_EQ(r.err, "stashstat: Cannot lookup stashfs key tallo\n");
    EXPECT_EQ(r.status, 5);
    r = run({});
    EXPECT_EQ(r.out + r.err, "") << "no key record: nothing to list";
    EXPECT_EQ(r.status, 0);

    // Empty counters give a mount without a statistics record. Each getter then answers 0 and
    // records an error, so a report of zeros is still printed, followed by a single message
    // because the last error replaces the earlier ones.
    write({{1, true, a, {}}});
    r = run({a});
    EXPECT_EQ(r.out, report(a, "  100", 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(r.err, "stashstat: Cannot read statistics\n");
    EXPECT_EQ(r.status, 5);

    // A mount whose id has no entry of its own in the key array.
    write({{5, true, a, {1, 0, 0, 0, 0, 0, 0, 0, 0}}});
    // Binding succeeds here, as it compares only device and inode. The failure comes from
    // stats_getkey, before print_stats is reached, hence the empty output.
    r = run({a});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "stashstat: Cannot get stashfs key tallo\n");
    EXPECT_EQ(r.status, 5);

    // An entry whose id is not its place in the key array: a damaged record, no key.
    write({{2, true, a, {1, 0, 0, 0, 0, 0, 0, 0, 0}}, {1, true, b, {}}});
    r = run({a});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "stashstat: Cannot get stashfs key tallo\n");
    EXPECT_EQ(r.status, 5);

    // With no chain file tallo_open fails, which both the bound and the unbound handle must report
    // in the same way.
    chain = dir.path() + "/missing";
    for (const auto& args : {std::vector<std::string>{a}, std::vector<std::string>{}}) {
        r = run(args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "stashstat: Cannot initialize tallos\n");
        EXPECT_EQ(r.status, 5);
    }
}

TEST_F(Stashstat, LostReportIsAWriteErrorAndZeroesNothing) {
    write(standard());
    const std::string before = testkit::read_file(chain);
    for (const std::string& args : {std::string("-z"), "-z " + a}) {
        testkit::run_options o;
        o.env = {{"TALLO_CHAIN_FILE", chain}, {"LC_ALL", "C"}};
        // The shell is needed for the redirection to /dev/full, where writes fail with ENOSPC;
        // exec makes the status that of stashstat itself. The arguments are not quoted, so the
        // temporary path must hold no character special to sh.
        o.args = {"-c", "exec " + testkit::bin_path("stashstat") + " " + args + " >/dev/full"};
        auto r = testkit::run("/bin/sh", o);
        EXPECT_EQ(r.err, "stashstat: write error: No space left on device\n") << args;
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(testkit::read_file(chain), before) << args << ": nothing zeroed";
    }
}

TEST_F(Stashstat, AnErrorBelongsToItsOwnMount) {
    // The mount with counters sits between two without, so an error left over from the first would
    // show up as a third message. The status stays 5 after the good mount, since report_error
    // hands back the earlier one.
    write({{1, true, a, {}}, {2, true, b, {3, 1, 0, 0, 0, 0, 0, 0, 0}}, {3, true, c, {}}});
    auto r = run({});
    EXPECT_EQ(r.out, report(a, "  100", 0, 0, 0, 0, 0, 0) + report(b, "   75", 3, 1, 0, 0, 0, 0) +
                         report(c, "  100", 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(r.err, "stashstat: Cannot read statistics\nstashstat: Cannot read statistics\n")
        << "one message for each mount without statistics, none for the one between";
    EXPECT_EQ(r.status, 5);
}

TEST_F(Stashstat, CountersAboveTwoToTheThirtyFirstInFull) {
    // These values break narrower arithmetic: 3000000000 * 100 overflows 32 bits, 4294967295 + 1
    // would wrap to 0, and 2147483648 is negative as an int. The expected text is spelled out
    // because report() takes int.
    write({{1,
            true,
            a,
            {3000000000u, 1000000000u, 4294967295u, 1, 2147483648u, 4000000000u, 0, 0, 0}}});
    auto r = run({a});
    EXPECT_EQ(r.out,
              "\n    " + a +
                  "\n\t         cache hit rate:    75% (3000000000 hits, 1000000000 misses)\n"
                  "\t     consistency checks: 4294967296 (4294967295 pass, 1 fail)\n"
                  "\t               modifies: 2147483648\n"
                  "\t     garbage collection: 4000000000\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Stashstat, KeyRecordsThatRepeatIdsOrOverstateTheirCount) {
    // Two entries of id 1: each is listed once, and the listing ends.
    write({{1, true, a, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
           {2, true, b, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
           {1, true, c, {1, 0, 0, 0, 0, 0, 0, 0, 0}}});
    testkit::run_options o;
    o.env = {{"TALLO_CHAIN_FILE", chain}, {"LC_ALL", "C"}};
    // A walk that found its place again by id would return from the second entry of id 1 to the
    // first and loop, so a time limit turns that into a failure.
    o.timeout = std::chrono::seconds(5);
    auto r = testkit::run(testkit::bin_path("stashstat"), o);
    ASSERT_FALSE(r.timed_out) << "the walk over the key record never ended";
    EXPECT_EQ(r.out, report(a, "  100", 1, 0, 0, 0, 0, 0) + report(b, "    0", 0, 1, 0, 0, 0, 0) +
                         report(c, "  100", 1, 0, 0, 0, 0, 0));
    EXPECT_EQ(r.status, 0) << r.err;

    // A count far beyond the entries the data holds: the walk stops at the data's end.
    std::vector<mount> two = {{1, true, a, {}}, {2, true, b, {}}};
    // The record claims 1000 entries but carries data for two, and the chain has no statistics
    // records, so both reports show zeros.
    auto key = stash_fixture::raw_record("stashfs", 0, "key", stash_fixture::key_data(two), 1000);
    chain = dir.write("chain", tallo::format_chain_file({key}));
    r = testkit::run(testkit::bin_path("stashstat"), o);
    ASSERT_FALSE(r.timed_out) << "the walk over the key record never ended";
    // What follows the two entries is their strings, read as entries as the record's
    // layout says; only the record's end stops the walk.
    std::string two_reports =
        report(a, "  100", 0, 0, 0, 0, 0, 0) + report(b, "  100", 0, 0, 0, 0, 0, 0);
    // Only the beginning is compared, because string bytes read as entries may add further
    // reports.
    EXPECT_EQ(r.out.substr(0, two_reports.size()), two_reports);
}

TEST_F(Stashstat, ZeroingThroughALinkedChainFile) {
    std::string real = dir.write("real", "# kept\n" + chain_text(standard()));
    chain = dir.path() + "/chain";
    ASSERT_EQ(::symlink(real.c_str(), chain.c_str()), 0);
    auto r = run({"-z", b});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and could not tell whether zeroing had
    // replaced the link with a plain file.
    ASSERT_EQ(::lstat(chain.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    std::string text = testkit::read_file(real);
    EXPECT_EQ(text.substr(0, 7), "# kept\n") << "comment lines are kept";
    EXPECT_EQ(counters_in(text, 2), std::vector<std::uint32_t>(9, 0));
    EXPECT_EQ(counters_in(text, 1), standard()[0].counters);

    ASSERT_EQ(::unlink(chain.c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so the program has to
    // turn it down rather than wait.
    ASSERT_EQ(::mkfifo(chain.c_str(), 0644), 0);
    r = run({});
    ASSERT_FALSE(r.timed_out) << "a FIFO held the reader up";
    EXPECT_EQ(r.err, "stashstat: Cannot initialize tallos\n");
    EXPECT_EQ(r.status, 5);
}

TEST_F(Stashstat, ZeroThatCannotBeWritten) {
    write(standard());
    ASSERT_EQ(::chmod(chain.c_str(), 0644), 0);
    // The chain file stays writable by its owner but its directory does not, which stops a rewrite
    // that goes through a temporary file. Mode 0644 above lets another user still read the file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    testkit::run_options o;
    o.env = {{"TALLO_CHAIN_FILE", chain}};
    std::string program = testkit::bin_path("stashstat");
    o.args = {"-z", a};
    if (::geteuid() == 0) {
        // Root writes anywhere: run it as nobody, who cannot write into the directory.
        o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program, "-z", a};
        program = "/usr/bin/setpriv";
    }
    // The directory's mode is restored straight after the run, before the skip below can leave the
    // test, so that the temporary directory can be removed.
    auto r = testkit::run(program, o);
    ::chmod(dir.path().c_str(), 0755);
    if (r.exec_failed) GTEST_SKIP() << "setpriv is not available";
    EXPECT_EQ(r.err, "stashstat: Cannot zero statistics\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(counters_in(testkit::read_file(chain), 1), standard()[0].counters);
}

}  // namespace
