// Tests of the tree source, its writer, and lpsinfo image decoding.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/procfs/procfs_source.h"
#include "platform/procfs/testing/tree_writer.h"
#include "testing/run_program.h"

namespace procfs {
namespace {

// Writes process records into a temporary directory, reads them back through the tree source or
// the PID conveniences, and compares the results. Full sample records carry the expected values,
// while the LWPs built here differ from their process's sample only in pr_lwpid, numbered from 1,
// so an ID shows which position was decoded. Malformed images are built by hand in memory instead
// and go straight to the decoder.
std::vector<lwpsinfo_t> make_lwps(int pid, int n) {
    std::vector<lwpsinfo_t> v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = sample_psinfo(pid).pr_lwp;
        v[i].pr_lwpid = i + 1;
    }
    return v;
}

TEST(TreeSource, RecordsComeBackAsWritten) {
    testkit::temp_dir dir;
    psinfo_t a = sample_psinfo(10);
    std::strcpy(a.pr_psargs, "sh -c true");
    a.pr_nlwp = 3;
    psinfo_t z = sample_psinfo(11);
    z.pr_nlwp = 0;
    z.pr_wstat = 9;
    ASSERT_EQ(write_tree_process(dir.path(), a, make_lwps(10, 3)), 0);
    ASSERT_EQ(write_tree_process(dir.path(), z, {}), 0);
    // The record under "self" still carries PID 10, so reading it must yield 10, while the listing
    // below must leave the name out.
    ASSERT_EQ(write_tree_process(dir.path(), a, {}, "self"), 0);

    auto src = open_tree_source(dir.path());
    EXPECT_EQ(src->dir(), dir.path());
    psinfo_t got;
    ASSERT_TRUE(src->read_psinfo("10", got));
    // Compares every byte, so a shifted or dropped field fails even if no expectation names it.
    EXPECT_EQ(std::memcmp(&got, &a, sizeof a), 0);
    ASSERT_TRUE(src->read_psinfo("self", got));
    EXPECT_EQ(got.pr_pid, 10);
    ASSERT_TRUE(src->read_psinfo("11", got));
    EXPECT_EQ(got.pr_wstat, 9);

    record_status missing = src->read_psinfo("12", got);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_TRUE(missing.at_open);

    std::vector<char> buf(4096);
    size_t n = 0;
    ASSERT_TRUE(src->read_lpsinfo("10", buf.data(), buf.size(), n));
    auto lwps = lpsinfo_entries(buf.data(), n);
    ASSERT_EQ(lwps.size(), 3u);
    EXPECT_EQ(lwps[2].pr_lwpid, 3);
    // Process 11 was written with an empty LWP list; its lpsinfo must fail at open, not come back
    // as an empty image.
    EXPECT_TRUE(src->read_lpsinfo("11", buf.data(), buf.size(), n).at_open);

    entry_list list;
    int err = 0;
    ASSERT_TRUE(src->list(list, err));
    std::set<std::string> names;
    while (const char* e = list.next()) names.insert(e);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "10", "11"}));
}

TEST(TreeSource, ShortRecordIsAnError) {
    testkit::temp_dir dir;
    std::string sub = dir.path() + "/5";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // The file opens but is too short for a record, which separates EIO from the at_open failure
    // of an absent process.
    dir.write("5/psinfo", std::string(100, 'x'));
    auto src = open_tree_source(dir.path());
    psinfo_t ps;
    record_status s = src->read_psinfo("5", ps);
    EXPECT_EQ(s.error, EIO);
    EXPECT_FALSE(s.at_open);
}

TEST(TreeSource, EnvironmentSelectsTheTreeAndLongListsAreReadWhole) {
    testkit::temp_dir dir;
    psinfo_t a = sample_psinfo(77);
    a.pr_nlwp = 100;  // 100 LWPs in 256-byte entries: far beyond one 4096-byte read
    ASSERT_EQ(write_tree_process(dir.path(), a, make_lwps(77, 100), "", 256), 0);
    setenv(PROCFS_TREE_ENV, dir.path().c_str(), 1);
    psinfo_t got;
    record_status s = read_psinfo(77, got);
    std::vector<lwpsinfo_t> lwps;
    record_status l = read_lwps(77, lwps);
    // Cleared before the first assertion on the results, because a failing ASSERT returns at once
    // and would leave the variable set for later tests.
    unsetenv(PROCFS_TREE_ENV);
    ASSERT_TRUE(s);
    EXPECT_EQ(got.pr_nlwp, 100);
    ASSERT_TRUE(l);
    ASSERT_EQ(lwps.size(), 100u);
    EXPECT_EQ(lwps[99].pr_lwpid, 100);
    // An entry from the middle shows that decoding steps by the 256-byte entry size and not by the
    // record size.
    EXPECT_EQ(lwps[50].pr_sname, 'S');
}

TEST(LpsinfoEntries, MalformedHeadersGiveNothing) {
    struct row {
        int64_t nent, entsize;
        size_t image;  // bytes of the image, header included
        size_t expect;
    } rows[] = {
        {2, 128, 16 + 256, 2},         {2, 200, 16 + 400, 2},       {2, 128, 16 + 255, 0},
        {-1, 128, 16 + 256, 0},        {1, 64, 16 + 256, 0},        {0, 128, 16, 0},
        {INT64_MAX, 128, 16 + 256, 0}, {1, INT64_MAX, 16 + 256, 0},
    };
    for (const auto& r : rows) {
        std::vector<char> buf(r.image + 8, 0);
        prheader_t h{r.nent, r.entsize};
        std::memcpy(buf.data(), &h, sizeof h);
        EXPECT_EQ(lpsinfo_entries(buf.data(), r.image).size(), r.expect)
            << r.nent << " " << r.entsize << " " << r.image;
    }
    EXPECT_TRUE(lpsinfo_entries("", 0).empty());
}

}  // namespace
}  // namespace procfs
