// Tests of the /proc stat and status text parsers.
#include "platform/procfs/linux_proc_text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace procfs {
namespace {

// A stat line with all 52 fields. Its ninth, 2129984, is 0x208040 and so contains PF_KTHREAD
// (0x200000).
const std::string kthreadd =
    "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 15 0 0 18446744073709551615 0 0 "
    "0 0 0 0 0 2147483647 0 1 0 0 0 14 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

// The expected values are spread from field 1 to field 52, so a slip in the field count shows up
// in at least one of them.
TEST(ParseStat, KernelThreadFields) {
    stat_fields st;
    ASSERT_TRUE(parse_stat(kthreadd, st));
    EXPECT_EQ(st.pid, 2);
    EXPECT_STREQ(st.comm, "kthreadd");
    EXPECT_EQ(st.state, 'S');
    EXPECT_NE(st.flags & PF_KTHREAD, 0u);
    EXPECT_EQ(st.priority, 20);
    EXPECT_EQ(st.num_threads, 1);
    EXPECT_EQ(st.starttime, 15u);
    EXPECT_EQ(st.processor, 14);
    EXPECT_EQ(st.exit_code, 0);
}

TEST(ParseStat, CommWithParenthesesSpacesAndAllFields) {
    // A command name may hold ") (", blanks and digits; only the last ')' ends it.
    std::string line =
        "4242 (a) (b 1 2) Z 17 4242 4242 34816 4242 4194316 1 2 3 4 150 250 7 9 20 5 1 0 "
        "123456 10485760 300 18446744073709551615 1 1 140736000000000 0 0 0 0 0 0 0 0 0 17 "
        "3 0 0 0 0 0 0 0 0 140736000000100 140736000000200 140736000000200 140736000000300 "
        "2816\n";
    // The name holds blanks and digits of its own. If parsing went on from the first ')', "(b"
    // would be taken for the state and the later numbers would be shifted.
    stat_fields st;
    ASSERT_TRUE(parse_stat(line, st));
    EXPECT_STREQ(st.comm, "a) (b 1 2");
    EXPECT_EQ(st.state, 'Z');
    EXPECT_EQ(st.ppid, 17);
    EXPECT_EQ(st.pgrp, 4242);
    EXPECT_EQ(st.session, 4242);
    EXPECT_EQ(st.tty_nr, 34816u);
    EXPECT_EQ(st.utime, 150u);
    EXPECT_EQ(st.stime, 250u);
    EXPECT_EQ(st.cutime, 7u);
    EXPECT_EQ(st.cstime, 9u);
    EXPECT_EQ(st.nice, 5);
    EXPECT_EQ(st.starttime, 123456u);
    EXPECT_EQ(st.vsize, 10485760u);
    EXPECT_EQ(st.rss, 300);
    EXPECT_EQ(st.startstack, 140736000000000u);
    // Field 38 is 17 and field 39 is 3, so a count that is off by one would show 17 here.
    EXPECT_EQ(st.processor, 3);
    EXPECT_EQ(st.arg_start, 140736000000100u);
    EXPECT_EQ(st.arg_end, 140736000000200u);
    EXPECT_EQ(st.env_start, 140736000000200u);
    // 2816 is 11 * 256, an exit status of 11 in wait form; the parser passes it on undecoded.
    EXPECT_EQ(st.exit_code, 2816);
}

TEST(ParseStat, KernelThreadNamesAreWholeAndOverlongOnesCut) {
    stat_fields st;
    // This line stops after field 4 and has no newline, which is still a valid stat line to the
    // parser.
    ASSERT_TRUE(parse_stat("9 (pool_workqueue_release) R 1", st));
    EXPECT_STREQ(st.comm, "pool_workqueue_release");
    EXPECT_EQ(st.ppid, 1);
    EXPECT_EQ(st.session, 0);  // missing fields stay 0
    std::string name(80, 'n');
    ASSERT_TRUE(parse_stat("9 (" + name + ") R 1", st));
    // Of the 80 characters 63 remain, with the NUL in the last byte of comm.
    EXPECT_EQ(std::string(st.comm), name.substr(0, 63));
}

// Minor and major faults are fields 10 and 12, with a 0 between them, so 11 and 12 cannot be
// confused with their neighbours. The negative number is field 18.
TEST(ParseStat, FaultsHeapBaseAndTheMostNegativeNumber) {
    std::string line = "7 (x) S 1 1 1 0 -1 0 11 0 12 0 0 0 0 0 -9223372036854775808";
    // Adds 28 zeros for fields 19 to 46, so that the next number appended is field 47.
    for (int f = 19; f < 47; ++f) line += " 0";
    line += " 94000000";  // field 47
    stat_fields st;
    ASSERT_TRUE(parse_stat(line, st));
    EXPECT_EQ(st.minflt, 11u);
    EXPECT_EQ(st.majflt, 12u);
    // Holds because the sign is applied in unsigned arithmetic; 2^63 itself does not fit an
    // int64_t.
    EXPECT_EQ(st.priority, INT64_MIN);
    EXPECT_EQ(st.start_brk, 94000000u);
}

TEST(ReadStat, ThisProcessAndItsThreadAndAGoneOne) {
    stat_fields st;
    ASSERT_EQ(read_stat(getpid(), 0, st), 0);
    EXPECT_EQ(st.pid, getpid());
    EXPECT_FALSE(is_kernel_thread(st));
    // The main thread has the same ID as its process, so this takes the task/TID path without
    // starting a thread.
    ASSERT_EQ(read_stat(getpid(), getpid(), st), 0);
    EXPECT_EQ(st.pid, getpid());
    // The number lies above the largest process ID Linux can hand out (4194304 at most), so no
    // such process can exist.
    EXPECT_EQ(read_stat(0x7ffffff0, 0, st), ENOENT);
    // Process 2 is kthreadd unless this runs in a PID namespace of its own.
    if (read_stat(2, 0, st) == 0 && std::string(st.comm) == "kthreadd") {
        EXPECT_TRUE(is_kernel_thread(st));
    }
}

TEST(ParseStat, RejectsWhatIsNoStatLine) {
    // In order: nothing at all, no name, an unclosed name, a name without '(', no state, and only
    // blanks where the state belongs.
    for (const char* bad : {"", "12", "12 (x", "12 x) S", "12 (x)", "12 (x)   \n"}) {
        stat_fields st;
        EXPECT_FALSE(parse_stat(bad, st)) << bad;
    }
}

TEST(ParseStatus, IdsAndBinding) {
    // All eight IDs differ, so taking the saved or file system ID by mistake would show. The
    // Cpus_allowed mask stands before the list to prove that the two keys are kept apart.
    const std::string text =
        "Name:\tcat\nUmask:\t0022\nState:\tR (running)\nUid:\t1000\t1001\t1002\t1003\n"
        "Gid:\t50\t51\t52\t53\nVmRSS:\t    1728 kB\nCpus_allowed:\t0008\n"
        "Cpus_allowed_list:\t3\n";
    status_fields sf;
    ASSERT_TRUE(parse_status(text, sf));
    // Both the blanks before the number and the " kB" after it have to be passed over.
    EXPECT_EQ(sf.rss_kb, 1728);
    EXPECT_EQ(sf.uid, 1000u);
    EXPECT_EQ(sf.euid, 1001u);
    EXPECT_EQ(sf.gid, 50u);
    EXPECT_EQ(sf.egid, 51u);
    EXPECT_EQ(sf.bound_cpu, 3);
}

TEST(ParseStatus, KernelThreadsHaveNoResidentSize) {
    status_fields sf;
    ASSERT_TRUE(parse_status("Name:\tkthreadd\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n", sf));
    // The -1 set by the reset survives because no VmRSS line replaces it.
    EXPECT_EQ(sf.rss_kb, -1);
}

TEST(ParseStatm, ResidentPagesAreTheSecondField) {
    // A row with `ok` false has no meaningful `pages`; the loop compares the number just for rows
    // that parse.
    struct row {
        const char* text;
        bool ok;
        uint64_t pages;
    } rows[] = {{"22074 3806 2245 2224 0 18936 0\n", true, 3806},
                {"0 0 0 0 0 0 0\n", true, 0},
                {"2064 432", true, 432},
                {"2064\n", false, 0},
                {"", false, 0},
                {"2064 x 1", false, 0}};
    for (const auto& r : rows) {
        uint64_t pages = 0;
        EXPECT_EQ(parse_statm_resident(r.text, pages), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(pages, r.pages) << r.text;
        }
    }
}

TEST(ParseStatus, MissingIdsFail) {
    status_fields sf;
    // The Gid line is missing altogether.
    EXPECT_FALSE(parse_status("Name:\tx\nUid:\t1\t2\t3\t4\n", sf));
    // The Uid line is there but has one number, and two are needed.
    EXPECT_FALSE(parse_status("Uid:\t1\nGid:\t1\t1\t1\t1\n", sf));
    EXPECT_FALSE(parse_status("", sf));
}

TEST(SingleCpu, OnlyOneProcessorCounts) {
    // "3-3" names one processor but is written as a range, so it gives -1 as well. The last row
    // has 11 digits, more than the nine accepted.
    struct row {
        const char* list;
        int32_t cpu;
    } rows[] = {{"0", 0}, {"14\n", 14}, {"0-14", -1}, {"1,3", -1},
                {"", -1}, {"3-3", -1},  {"x", -1},    {"12345678901", -1}};
    for (const auto& r : rows) EXPECT_EQ(single_cpu(r.list), r.cpu) << r.list;
}

}  // namespace
}  // namespace procfs
