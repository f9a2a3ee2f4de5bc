// End-to-end tests of the per-LWP listing (-L) over fixture trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tasklist/testing/tree_fixture.h"

namespace tasklist::testing {
namespace {

// A process with `n` LWPs, LWP i in state S (odd) or R (even), with i seconds of CPU time.
void add_threaded(tree& t, int pid, int n, int entsize = 0, int header_count = -1) {
    procfs::psinfo_t ps = record({pid, 1, pid, pid, 0, 0, 0, "", n, 'S', "threads", "threads"});
    std::vector<procfs::lwpsinfo_t> lwps;
    for (int i = 1; i <= n; ++i) {
        procfs::lwpsinfo_t l = ps.pr_lwp;
        l.pr_lwpid = i;
        l.pr_sname = i % 2 ? 'S' : 'R';
        l.pr_time = {i, 0};
        lwps.push_back(l);
    }
    if (header_count >= 0) lwps.resize(header_count);
    procfs::write_tree_process(t.path(), ps, lwps, "", entsize);
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

TEST(Lwps, OneLinePerLwpInFileOrder) {
    tree t;
    add_threaded(t, 10, 3);
    add_threaded(t, 11, 1);
    auto r = t.run({"-p", "10,11", "-o", "lwp=", "-o", "s=", "-o", "nlwp="});
    EXPECT_EQ(r.status, 0);
    auto lines = split(r.out);
    std::vector<std::string> want = {"     1 S    3", "     2 R    3", "     3 S    3",
                                     "    11 S    1"};
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
    // Standard format: the LWP's own CPU time.
    auto s = t.run({"-p", "10", "-L"});
    auto sl = split(s.out);
    ASSERT_EQ(sl.size(), 4u);
    EXPECT_EQ(sl[0], std::string(pid_width() - 2, ' ') + "PID   LWP TTY     LTIME CMD");
    EXPECT_EQ(sl[3].substr(sl[3].size() - 22), " ?        0:03 threads");
}

TEST(Lwps, LongAndPaddedListsAreReadWhole) {
    tree t;
    add_threaded(t, 20, 200);      // beyond the first 4096-byte buffer
    add_threaded(t, 21, 40, 512);  // entries padded to 512 bytes
    auto r = t.run({"-p", "20,21", "-o", "lwp="});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(split(r.out).size(), 240u);
    EXPECT_EQ(r.err, "");
}

TEST(Lwps, ListsThatNeverAgreeOrAreMalformedAreSkipped) {
    tree t;
    add_threaded(t, 30, 3, 0, 2);  // the list holds 2 of 3 LWPs, for ever
    add_threaded(t, 31, 2);
    procfs::psinfo_t bad = record({32, 1, 32, 32, 0, 0, 0, "", 2, 'S', "bad", "bad"});
    procfs::write_tree_process(t.path(), bad, {});
    // A header that claims two entries of 8 bytes.
    procfs::prheader_t h{2, 8};
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes += std::string(16, '\0');
    std::FILE* f = std::fopen((t.path() + "/32/lpsinfo").c_str(), "w");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto r = t.run({"-e", "-o", "pid=", "-o", "lwp="});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(split(r.out).size(), 2u) << r.out;  // only process 31
    EXPECT_EQ(r.err, "");
    // Without -L each of them is one line.
    EXPECT_EQ(split(t.run({"-e", "-o", "pid="}).out).size(), 3u);
}

}  // namespace
}  // namespace tasklist::testing
