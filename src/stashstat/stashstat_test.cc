// stashstat end to end over chain files with real mount-point directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "run_program.h"
#include "stash_chain.h"

namespace {

using stash_fixture::chain_text;
using stash_fixture::counters_in;
using stash_fixture::mount;

// Drives the stashstat program from outside: a chain file goes into a temporary directory, the
// program runs on it, and its output, error text and exit status are compared. SetUp makes real
// directories first, because mounts are recognised by the device and inode of their paths. A test
// must call write before run, since write sets the chain path that run hands over in the
// environment. The zeroing tests also read the chain file back, so they check what was stored as
// well as what was reported.
class Stashstat : public ::testing::Test {
  protected:
    void SetUp() override {
        // The parent "/a" has to come before "/a/sub", since mkdir makes one level only.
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
        // A fixed zone and locale keep the printed collection date the same on every machine.
        o.env = {{"TALLO_CHAIN_FILE", chain}, {"TZ", "UTC"}, {"LC_ALL", "C"}};
        return testkit::run(testkit::bin_path("stashstat"), o);
    }

    void write(const std::vector<mount>& mounts, bool with_key = true) {
        chain = dir.write("chain", chain_text(mounts, with_key));
    }

    // Mount 1 has no lookups and still rates 100; mount 2 gives 3 / (3 + 1) = 75; mount 4 gives 1
    // / 3, shown as 33, and its collection time of 0 prints no date line. Mount 3 is unmounted
    // although its directory exists. Ids match positions, as stats_getkey reads entry id - 1.
    std::vector<mount> standard() const {
        return {{1, true, a, {0, 0, 4, 1, 2, 0, 0, 0, 0}},
                {2, true, b, {3, 1, 0, 0, 0, 2, 86400, 10, 5}},
                {3, false, gone, {9, 9, 9, 9, 9, 9, 9, 9, 9}},
                {4, true, c, {1, 2, 0, 0, 0, 1, 0, 0, 0}}};
    }

    // The number of checks is the sum p + f, so 4 passes and 1 fail print as 5. The rate comes
    // already padded, as in "  100", so column width is tested too.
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
    // A time of 86400 seconds is one day after the epoch, hence 2 January 1970. Unmounted mount 3
    // is absent.
    EXPECT_EQ(r.out, report(a, "  100", 0, 0, 4, 1, 2, 0) + report(b, "   75", 3, 1, 0, 0, 0, 2) +
                         "\tlast garbage collection: Fri Jan  2 00:00:00 1970\n" +
                         report(c, "   33", 1, 2, 0, 0, 0, 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Stashstat, NamedMountsInOrderAndErrorsBetween) {
    write(standard());
    auto r = run({c, dir.path() + "/none", a});
    // Output follows the arguments, not the key record, and the bad path in the middle does not
    // stop the one after it.
    EXPECT_EQ(r.out, report(c, "   33", 1, 2, 0, 0, 0, 1) + report(a, "  100", 0, 0, 4, 1, 2, 0));
    EXPECT_EQ(r.err, "stashstat: Cannot stat " + dir.path() + "/none\n");
    EXPECT_EQ(r.status, 3);
}

TEST_F(Stashstat, ZeroesOnlyThePrintedMounts) {
    write(standard());
    auto r = run({"-z", b});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = testkit::read_file(chain);
    EXPECT_EQ(counters_in(text, 2), std::vector<std::uint32_t>(9, 0));
    EXPECT_EQ(counters_in(text, 1), standard()[0].counters);
    // With no path named, every mounted entry is zeroed.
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
    // Neither the directory above a mount nor one below it counts as the mount, because the path
    // itself must match. The unmounted entry is refused although its directory exists.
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
    EXPECT_EQ(r.err, "stashstat: Cannot lookup stashfs key tallo\n");
    EXPECT_EQ(r.status, 5);
    r = run({});
    EXPECT_EQ(r.out + r.err, "") << "no key record: nothing to list";
    EXPECT_EQ(r.status, 0);

    // Empty counters leave out the statistics record while the key entry stays, so binding works
    // and each counter reads as 0.
    write({{1, true, a, {}}});
    r = run({a});
    EXPECT_EQ(r.out, report(a, "  100", 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(r.err, "stashstat: Cannot read statistics\n");
    EXPECT_EQ(r.status, 5);

    // A mount whose id has no entry of its own in the key array.
    write({{5, true, a, {1, 0, 0, 0, 0, 0, 0, 0, 0}}});
    // Binding matches by path and succeeds, but the key is then sought at index 5 - 1 = 4 in a
    // record of one entry.
    r = run({a});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "stashstat: Cannot get stashfs key tallo\n");
    EXPECT_EQ(r.status, 5);

    chain = dir.path() + "/missing";
    for (const auto& args : {std::vector<std::string>{a}, std::vector<std::string>{}}) {
        r = run(args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "stashstat: Cannot initialize tallos\n");
        EXPECT_EQ(r.status, 5);
    }
}

TEST_F(Stashstat, ZeroThatCannotBeWritten) {
    write(standard());
    // The chain file must stay readable, so that the failure comes from the write and not from
    // opening the library.
    ASSERT_EQ(::chmod(chain.c_str(), 0644), 0);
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
    auto r = testkit::run(program, o);
    ::chmod(dir.path().c_str(), 0755);
    if (r.exec_failed) GTEST_SKIP() << "setpriv is not available";
    EXPECT_EQ(r.err, "stashstat: Cannot zero statistics\n");
    EXPECT_EQ(r.status, 5);
    // A failed write must leave the old counters in place.
    EXPECT_EQ(counters_in(testkit::read_file(chain), 1), standard()[0].counters);
}

}  // namespace
