// The descriptor cache under pressure and the sampler on real processes that come and go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "eventually.h"
#include "procfs_sampler.h"
#include "run_program.h"

namespace {

TEST(FdCache, ReusesOpenFilesAndRecyclesUnderPressure) {
    testkit::temp_dir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 60; ++i) paths.push_back(dir.write("f" + std::to_string(i), "x"));
    // A table only a little larger than the descriptors already in use here.
    int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    size_t limit = static_cast<size_t>(probe) + 30;
    procfs::fd_cache cache(limit);
    std::vector<int> slots(paths.size(), -1);
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < paths.size(); ++i) {
            slots[i] = cache.fd_open(paths[i].c_str(), O_RDONLY, slots[i]);
            ASSERT_GE(slots[i], 0) << i;
            char c;
            EXPECT_EQ(::pread(cache.fd_getfd(slots[i]), &c, 1, 0), 1);
            EXPECT_LE(cache.open_count(), limit - 10 + 1);
        }
        cache.fd_update();
    }
    // A file that stayed open is reused as it is.
    int again = cache.fd_open(paths.back().c_str(), O_RDONLY, slots.back());
    EXPECT_EQ(again, slots.back());
    cache.fd_closeall();
    EXPECT_EQ(cache.open_count(), 0u);
}

TEST(Sampler, SharesOverTheIntervalAndGoneProcesses) {
    pid_t busy = ::fork();
    if (busy == 0)
        for (;;) __asm__ volatile("" ::: "memory");
    pid_t idle = ::fork();
    if (idle == 0)
        for (;;) ::pause();
    procfs::sampler s(4096);
    procfs::psinfo_t ps{};
    auto share = [&](pid_t pid) {
        procfs::proc_node& n = s.fds_get(pid);
        EXPECT_TRUE(s.read_psinfo(n, ps)) << pid;
        return ps.pr_pctcpu;
    };
    share(busy);
    share(idle);
    s.end_cycle();
    size_t open = s.cache().open_count();
    EXPECT_GE(open, 4u);
    // The next samples cover only the time since the first.
    EXPECT_TRUE(testkit::eventually([&] { return share(busy) >= 0x8000 / 4; },
                                    std::chrono::seconds(10), std::chrono::milliseconds(100)));
    EXPECT_LE(share(idle), 0x8000 / 100);
    EXPECT_EQ(ps.pr_uid, ::getuid());
    EXPECT_EQ(s.cache().open_count(), open);  // nothing opened again
    s.end_cycle();

    ::kill(idle, SIGKILL);
    ::waitpid(idle, nullptr, 0);
    procfs::proc_node& n = s.fds_get(idle);
    EXPECT_FALSE(s.read_psinfo(n, ps));
    share(busy);
    s.end_cycle();
    s.fds_get(busy);
    s.end_cycle();  // the idle one was not asked for again: its node and files are gone
    EXPECT_EQ(s.nodes(), 1u);
    EXPECT_LT(s.cache().open_count(), open);
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
}

}  // namespace
