// End-to-end tests of RTschedadm over a dispatcher table store of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/wholefile/testing/creation_trace.h"
#include "testing/run_program.h"

namespace {

// Runs the built program as a separate process and compares its exit status, output and error
// text. The fixture gives each test a fresh temporary directory and names a store file in it
// through RT_DPTBL_STORE, so a table loaded by one run is seen by the next run of the same test
// but not by other tests. Tests whose figures depend on the tick length skip themselves unless the
// clock runs at 100 Hz.
const std::string usage =
    "usage:\tschedadm -l\nschedadm -c RT -g [-r res]\nschedadm -c RT -s infile\n";

class RTschedadmTest : public testing::Test {
  protected:
    testkit::temp_dir dir;
    // Built from dir, so it must stay declared after it.
    std::string store = dir.path() + "/rt_dptbl";

    // The name the program sees as argv[0] is separate from the path that is executed, which lets
    // a test check how names appear in messages.
    testkit::run_result run(std::vector<std::string> args, std::string argv0 = "RTschedadm") {
        testkit::run_options o;
        o.args = std::move(args);
        o.argv0 = std::move(argv0);
        o.env = {{"RT_DPTBL_STORE", store}};
        return testkit::run(testkit::bin_path("RTschedadm"), o);
    }
    // The table printed at resolution `res`.
    std::string table(const std::string& res = "1000") {
        testkit::run_result r = run({"-c", "RT", "-g", "-r", res});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// The default table's line for a level, at RES=1000 on a 100 Hz clock.
std::string level_line(long q, int level) {
    // Must match the row format in print_dptbl. The padding to ten columns makes a search exact: a
    // quantum of 1 is not found inside 1001.
    char buf[80];
    snprintf(buf, sizeof buf, "%10ld                    #      %3d\n", q, level);
    return buf;
}

}  // namespace

TEST_F(RTschedadmTest, ListsTheClass) {
    testkit::run_result r = run({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "RT\t(Real Time)\n");
}

TEST_F(RTschedadmTest, UsageAndClassErrors) {
    // Covers no action at all, -l combined with another action or -r, -g together with -s, -r
    // without -g, an unknown option and a missing argument.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{},
                                               {"-l", "-g"},
                                               {"-l", "-s", "f"},
                                               {"-l", "-r", "10"},
                                               {"-g", "-s", "f"},
                                               {"-s", "f", "-r", "10"},
                                               {"-r", "10"},
                                               {"-c", "RT"},
                                               {"-x"},
                                               {"-s"}}) {
        testkit::run_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
    // This message shows argv[0] in full, unlike the others, which use the shortened base name.
    testkit::run_result r = run({"-c", "TS", "-g"}, "/usr/lib/class/RT/RTschedadm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "error: /usr/lib/class/RT/RTschedadm executed for TS class, "
              "/usr/lib/class/RT/RTschedadm is actually sub-command for RT class\n");
}

TEST_F(RTschedadmTest, PrintsTheDefaultTable) {
    if (sysconf(_SC_CLK_TCK) != 100) GTEST_SKIP() << "the figures assume a 100 Hz clock";
    std::string out = table();
    std::string head =
        "# Real Time Dispatcher Configuration\nRES=1000\n\n"
        "# TIME QUANTUM                    PRIORITY\n# (rt_quantum)                      LEVEL\n";
    ASSERT_EQ(out.substr(0, head.size()), head);
    // At RES=1000 a tick of 10 ms counts as 10 units, so 1000 here stands for 100 ticks; the same
    // level reads 100 in the check at the tick rate below.
    EXPECT_NE(out.find(level_line(1000, 0)), std::string::npos);
    EXPECT_NE(out.find(level_line(800, 19)), std::string::npos);
    EXPECT_NE(out.find(level_line(100, 59)), std::string::npos);
    EXPECT_EQ(out.find(level_line(100, 60)), std::string::npos);
    // At the tick rate the raw values show.
    EXPECT_NE(table("100").find(level_line(100, 0)), std::string::npos);
    // A resolution of 0 is refused by _hrtnewres when the first finite quantum is converted.
    testkit::run_result r = run({"-g", "-r", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "RTschedadm: Can't convert to requested resolution\n");
}

TEST_F(RTschedadmTest, PrintedTableLoadsBackUnchanged) {
    std::string first = table();
    std::string file = dir.write("tbl", first);
    testkit::run_result r = run({"-c", "RT", "-s", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // This run reads what the load stored, so equality shows that the quanta survive conversion
    // both ways.
    EXPECT_EQ(table(), first);
    struct stat st;
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // 60 levels of 8 bytes each.
    EXPECT_EQ(st.st_size, 60 * 8);
}

TEST_F(RTschedadmTest, LoadsInfiniteAndConvertedQuanta) {
    if (sysconf(_SC_CLK_TCK) != 100) GTEST_SKIP() << "the figures assume a 100 Hz clock";
    // At 100 Hz these become -2 (infinite, not converted), 1 tick (0.1 rounded up), 150 ticks and
    // 500 ticks.
    std::string body = "RES = 1000\n-2\n1\n1500\n5000\n";
    // Fills levels 4 to 59, so that with the four rows above the file has exactly 60; 10 units
    // make one tick.
    for (int i = 4; i < 60; ++i) body += "10 # level\n";
    ASSERT_EQ(run({"-s", dir.write("tbl", body)}).status, 0);
    // Printing at 100 equals the clock rate, so the stored ticks appear without conversion.
    std::string out = table("100");
    EXPECT_NE(out.find(level_line(-2, 0)), std::string::npos);
    EXPECT_NE(out.find(level_line(1, 1)), std::string::npos);
    EXPECT_NE(out.find(level_line(150, 2)), std::string::npos);
    EXPECT_NE(out.find(level_line(1, 59)), std::string::npos);
    // Five seconds do not fit in 32 bits of nanoseconds.
    testkit::run_result r =
        run({"-g", "-r", "1000000000"}, "/a/very/long/program/name/RTschedadm_longer_name");
    // Level 3 holds 500 ticks, which is 5,000,000,000 ns against a limit of 4,294,967,295. The
    // program name in the message is cut to 15 characters.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "RTschedadm_long: Can't express time quantum in requested resolution,\n"
              "try coarser resolution\n");
}

TEST_F(RTschedadmTest, RefusedTablesLeaveTheStoreUnchanged) {
    std::string good = table();
    // A good load comes first so that there is a store file to compare with after each refusal.
    ASSERT_EQ(run({"-s", dir.write("good", good)}).status, 0);
    std::string stored = testkit::read_file(store);
    size_t last = good.rfind("\n", good.size() - 2);
    struct row {
        std::string text;
        std::string error;
    } rows[] = {
        {good.substr(0, last + 1),
         "RTschedadm: Too few table entries: end of file after line 64 (59 of 60 read)\n"},
        {good + "7\n", "RTschedadm: Too many table entries: extra data on line 66\n"},
        {"RES=-5\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 1\n"},
        {"RES=1000\n0\n", "RTschedadm: Invalid time quantum on line 2\n"},
    };
    for (const row& r : rows) {
        testkit::run_result res = run({"-s", dir.write("bad", r.text)});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.error);
        EXPECT_EQ(testkit::read_file(store), stored);
    }
    testkit::run_result res = run({"-s", dir.path() + "/missing"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "RTschedadm: Can't open " + dir.path() +
                           "/missing for reading: No such file or directory\n");
}

TEST_F(RTschedadmTest, LoadingNeedsTheRightToChangeTheScheduler) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    // The program will run as another user, who must be able to enter this directory and read the
    // table file; otherwise the test would fail at opening the file and not at the scheduler call.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string file = dir.write("tbl", table());
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    testkit::run_options o;
    // setpriv switches user and group, drops the supplementary groups and then runs the program
    // with the remaining arguments.
    o.args = {"--reuid=65534",
              "--regid=65534",
              "--clear-groups",
              testkit::bin_path("RTschedadm"),
              "-s",
              file};
    o.env = {{"RT_DPTBL_STORE", store}};
    testkit::run_result r = testkit::run("/usr/bin/setpriv", o);
    EXPECT_EQ(r.status, 1);
    // errno 1 is EPERM.
    EXPECT_EQ(r.err, "RTschedadm: Can't set rt_dptbl, priocntl system call failed with errno 1\n");
    // Neither the earlier printing nor the refused load may have created the store.
    EXPECT_NE(access(store.c_str(), F_OK), 0);
}

TEST_F(RTschedadmTest, ReadAndWriteErrorsSaySo) {
    testkit::run_result r = run({"-s", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "RTschedadm: Can't read " + dir.path() + ": Is a directory\n");
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const char* args : {"-g", "-g -r 100", "-l"}) {
        testkit::run_options o;
        o.args = {"-c", "exec \"$0\" $1 > /dev/full", testkit::bin_path("RTschedadm"), args};
        o.env = {{"RT_DPTBL_STORE", store}};
        r = testkit::run("/bin/sh", o);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "RTschedadm: write error: No space left on device\n") << args;
    }
}

TEST_F(RTschedadmTest, ADamagedStoreIsRefused) {
    auto entries = [](std::vector<std::pair<int32_t, int32_t>> e) {
        std::string bytes;
        for (auto [pri, q] : e) {
            bytes.append(reinterpret_cast<const char*>(&pri), 4);
            bytes.append(reinterpret_cast<const char*>(&q), 4);
        }
        return bytes;
    };
    std::string good = table();
    std::string file = dir.write("tbl", good);
    for (std::string damaged :
         {std::string(), std::string(7, '\1'), entries({{100, 10}, {101, 0}}), entries({{100, -5}}),
          entries(std::vector<std::pair<int32_t, int32_t>>(1001, {1, 1}))}) {
        dir.write("rt_dptbl", damaged);
        for (std::vector<std::string> args : {std::vector<std::string>{"-g"}, {"-s", file}}) {
            testkit::run_result r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err,
                      "RTschedadm: Can't get rt_dptbl size, priocntl system call failed with "
                      "errno 22\n");
        }
        EXPECT_EQ(testkit::read_file(store), damaged);
    }
    // Infinite quanta are no damage.
    dir.write("rt_dptbl", entries({{100, -2}, {101, 7}}));
    testkit::run_result r = run({"-g", "-r", "100"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(level_line(-2, 0) + level_line(7, 1)), std::string::npos);
}

TEST_F(RTschedadmTest, ALinkPlantedAtTheOldTemporaryNameIsLeftAlone) {
    // The old scheme wrote TABLE.new.<pid>, following a link there; the shell's pid is the
    // program's, as it execs it.
    std::string file = dir.write("tbl", table());
    std::string victim = dir.write("victim", "precious\n");
    testkit::run_options o;
    o.args = {"-c", "ln -s \"$1\" \"$RT_DPTBL_STORE.new.$$\" && exec \"$0\" -s \"$2\"",
              testkit::bin_path("RTschedadm"), victim, file};
    o.env = {{"RT_DPTBL_STORE", store}};
    testkit::run_result r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(victim), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat(store.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 60 * 8);
}

TEST_F(RTschedadmTest, OnlyExclusiveCreationsBesideTheStore) {
    if (wholefile_testing::strace_path().empty()) GTEST_SKIP() << "strace is not installed";
    std::string file = dir.write("tbl", table());
    for (int round = 0; round < 2; ++round) {  // a new store, then a replaced one
        testkit::run_options o;
        o.args = {"-s", file};
        o.env = {{"RT_DPTBL_STORE", store}};
        auto t = wholefile_testing::trace_creations(testkit::bin_path("RTschedadm"), o, dir.path());
        ASSERT_TRUE(t.traced);
        EXPECT_EQ(t.result.status, 0) << t.result.err;
        EXPECT_TRUE(t.non_exclusive.empty()) << t.non_exclusive.front();
        ASSERT_EQ(t.created.size(), 1u);
        EXPECT_NE(t.created[0].find("O_NOFOLLOW"), std::string::npos) << t.created[0];
        EXPECT_EQ(wholefile_testing::names_in(dir.path()),
                  (std::vector<std::string>{"rt_dptbl", "tbl"}));
    }
}
