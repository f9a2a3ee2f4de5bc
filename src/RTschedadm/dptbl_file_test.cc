// Tests of the table file reader and printer: RES forms, quanta, entry counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RTschedadm/dptbl_file.h"

using rtsched::rt_dpent_t;

namespace {

// Runs the reader and the printer on in-memory streams and compares whole messages, quanta and
// output text. The load helper wraps a string as a FILE, calls read_dptbl and gathers the error
// text and the resulting quanta into one value, so a test can check either. Expected messages
// contain line numbers, so adding or removing a line in an input also changes the number expected
// for it.
struct load_result {
    std::string error;  // empty when accepted
    std::vector<int> quanta;
};

load_result load(std::string text, int n = 3, long hz = 100) {
    // Entries start at 0, a value the reader refuses as a quantum, so a 0 in the result marks an
    // entry that was not filled.
    std::vector<rt_dpent_t> table(static_cast<size_t>(n), rt_dpent_t{0, 0});
    // The stream reads straight from the by-value parameter, which stays alive until after fclose.
    FILE* in = fmemopen(text.data(), text.size(), "r");
    rtsched::load_error err = rtsched::read_dptbl(in, "tbl", "RTschedadm", table.data(), n, hz);
    std::fclose(in);
    load_result r;
    if (err) r.error = *err;
    for (const rt_dpent_t& e : table) r.quanta.push_back(e.rt_quantum);
    return r;
}

}  // namespace

TEST(DptblFile, ResolutionLineForms) {
    for (const char* res : {"RES=1000", "RES= 1000", "RES =1000", "RES = 1000", "\t RES=1000 x",
                            "RES=1000\t# note"}) {
        SCOPED_TRACE(res);
        // The first data line is the fourth, after a comment, an empty line and a blank one. At hz
        // 100, 1500 thousandths of a second are 150 ticks, 1 rounds up to one tick, and -2 passes
        // through unconverted.
        load_result r = load(std::string("# comment\n\n   \n") + res + "\n1500\n1\n-2\n");
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.quanta, (std::vector<int>{150, 1, -2}));
    }
    struct row {
        const char* text;
        const char* error;
    } bad[] = {
        {"RES=-5\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 1\n"},
        {"RES = -5\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 1\n"},
        {"\n#x\nRES\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 3\n"},
        {"RES 1000\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 1\n"},
        {"RES=\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 1\n"},
        {"RESO=1000\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 1\n"},
        {"1000\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 1\n"},
        {"RES=10x\n", "RTschedadm: Invalid resolution line (RES=value expected) on line 1\n"},
        {"# only comments\n\n", "RTschedadm: Unexpected end of file in tbl before the RES line\n"},
    };
    for (const row& r : bad) EXPECT_EQ(load(r.text).error, r.error) << r.text;
}

TEST(DptblFile, Quanta) {
    struct row {
        const char* body;
        const char* error;
    } rows[] = {
        {"10\n20 # level 1\n-2\n", ""},
        {"10\n0\n-2\n", "RTschedadm: Invalid time quantum on line 3\n"},
        {"10\n-1\n-2\n", "RTschedadm: Invalid time quantum on line 3\n"},
        {"10\n-3\n-2\n", "RTschedadm: Invalid time quantum on line 3\n"},
        {"10\nten\n-2\n", "RTschedadm: Invalid time quantum on line 3\n"},
        {"10\n20 30\n-2\n", "RTschedadm: Unexpected text after the time quantum on line 3\n"},
        {"10\n# skipped\n20\n",
         "RTschedadm: Too few table entries: end of file after line 4 (2 of 3 read)\n"},
        {"10\n20\n30\n# fine\n40\n", "RTschedadm: Too many table entries: extra data on line 6\n"},
        {"10\n20\n99999999999\n", "RTschedadm: Invalid time quantum on line 4\n"},
    };
    for (const row& r : rows) {
        load_result got = load(std::string("RES=100\n") + r.body);
        EXPECT_EQ(got.error, r.error) << r.body;
    }
    EXPECT_EQ(load("RES=100\n10\n20 # level 1\n-2\n").quanta, (std::vector<int>{10, 20, -2}));
    // A quantum too large for the tick rate once converted.
    EXPECT_EQ(load("RES=1\n2000000000\n1\n1\n").error,
              "RTschedadm: Can't convert the time quantum on line 2 to clock ticks\n");
    // A resolution of 0 cannot be converted, but infinite quanta need no conversion.
    EXPECT_EQ(load("RES=0\n5\n-2\n-2\n").error,
              "RTschedadm: Can't convert the time quantum on line 2 to clock ticks\n");
    EXPECT_EQ(load("RES=0\n-2\n-2\n-2\n").error, "");
}

TEST(DptblFile, LongLinesCountAsSeveral) {
    // A line longer than the 512-byte limit is read in pieces, each counted.
    std::string text = "RES=100\n" + std::string(600, ' ') + "5\n6\n7\n";
    EXPECT_EQ(load(text).error, "");
    EXPECT_EQ(load(text + "8\n").error,
              "RTschedadm: Too many table entries: extra data on line 6\n");
}

TEST(DptblFile, PrintsConverted) {
    rt_dpent_t table[3] = {{100, 20}, {101, 150}, {102, -2}};
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    // At 100 ticks per second, 20 and 150 ticks are 200 and 1500 thousandths; -2 is printed
    // unchanged.
    EXPECT_FALSE(rtsched::print_dptbl(out, "RTschedadm", table, 3, 1000, 100));
    // Closing the stream flushes it and brings buf and size up to date; the buffer then belongs to
    // the test, which frees it.
    std::fclose(out);
    EXPECT_EQ(std::string(buf, size),
              "# Real Time Dispatcher Configuration\n"
              "RES=1000\n\n"
              "# TIME QUANTUM                    PRIORITY\n"
              "# (rt_quantum)                      LEVEL\n"
              "       200                    #        0\n"
              "      1500                    #        1\n"
              "        -2                    #        2\n");
    free(buf);
}
