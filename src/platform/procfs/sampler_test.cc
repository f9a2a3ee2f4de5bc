// The descriptor cache under pressure and the sampler on real processes that come and go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/procfs/linux_proc_text.h"
#include "platform/procfs/procfs_sampler.h"
#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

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
    testkit::child busy_child([] {
        for (;;) __asm__ volatile("" ::: "memory");
    });
    testkit::child idle_child([] { testkit::child::hold(); });
    ASSERT_TRUE(idle_child.wait_ready());
    pid_t busy = busy_child.pid(), idle = idle_child.pid();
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

    idle_child.stop();
    procfs::proc_node& n = s.fds_get(idle);
    EXPECT_FALSE(s.read_psinfo(n, ps));
    share(busy);
    s.end_cycle();
    s.fds_get(busy);
    s.end_cycle();  // the idle one was not asked for again: its node and files are gone
    EXPECT_EQ(s.nodes(), 1u);
    EXPECT_LT(s.cache().open_count(), open);
}

// How many times `pid` has been given a processor (schedstat's third number).
uint64_t times_run(pid_t pid) {
    procfs::schedstat_fields f;
    std::string text = testkit::read_file("/proc/" + std::to_string(pid) + "/schedstat");
    return procfs::parse_schedstat(text, f) ? f.slices : 0;
}

TEST(Sampler, ProcessesBeyondTheCacheAreReadWithoutRecyclingItsDescriptors) {
    // Processes that run between every two samples, so that each sample reads
    // all their files, and more of them than the cache can hold.
    std::vector<testkit::child> kids;
    std::vector<pid_t> pids;
    for (int i = 0; i < 60; ++i) {
        kids.emplace_back([] {
            testkit::child::ready();
            for (;;) ::usleep(2000);
        });
        ASSERT_TRUE(kids.back().wait_ready());  // which leaves no descriptor open here
        pids.push_back(kids.back().pid());
    }
    int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    size_t limit = static_cast<size_t>(probe) + 40;
    procfs::sampler s(limit);
    struct slots {
        int stat, status, sched, statm, pidfd;
        bool operator==(const slots&) const = default;
    };
    std::vector<slots> first;
    std::vector<uint64_t> runs(pids.size());
    for (int cycle = 0; cycle < 4; ++cycle) {
        for (size_t i = 0; i < pids.size(); ++i) {
            runs[i] = times_run(pids[i]);
            procfs::proc_node& n = s.fds_get(pids[i]);
            procfs::psinfo_t ps{};
            ASSERT_TRUE(s.read_psinfo(n, ps)) << "cycle " << cycle << ", process " << i;
            EXPECT_EQ(ps.pr_pid, pids[i]);
            slots now{n.stat, n.status, n.sched, n.statm, n.pidfd};
            if (cycle == 0)
                first.push_back(now);
            else
                EXPECT_EQ(now, first[i]) << "cycle " << cycle << ", process " << i;
            EXPECT_LE(s.cache().open_count(), limit);
        }
        s.end_cycle();
        // Until every one has run again since it was read.
        ASSERT_TRUE(testkit::eventually([&] {
            for (size_t i = 0; i < pids.size(); ++i)
                if (times_run(pids[i]) <= runs[i]) return false;
            return true;
        }));
    }
    // Some are cached, and not all: the rest were read without a descriptor of their own.
    size_t cached = 0;
    for (const slots& f : first) cached += f.sched >= 0;
    EXPECT_GT(cached, 0u);
    EXPECT_LT(cached, first.size());
}

TEST(Sampler, AProcessIsReadAgainOnceItHasRun) {
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    testkit::child grower([&] {
        // On each byte: grow by 64 MB, say so, wait again.
        char c;
        while (::read(go[0], &c, 1) == 1) {
            size_t size = 64u << 20;
            char* more = static_cast<char*>(::malloc(size));
            for (size_t i = 0; i < size; i += 4096) more[i] = 1;
            if (::write(done[1], &c, 1) != 1) break;
        }
    });
    pid_t child = grower.pid();
    procfs::sampler s(4096);
    procfs::psinfo_t before{}, idle{}, after{};
    auto sample = [&](procfs::psinfo_t& ps) {
        procfs::proc_node& n = s.fds_get(child);
        bool ok = static_cast<bool>(s.read_psinfo(n, ps));
        s.end_cycle();
        return ok;
    };
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(child) == 'S'; }));
    ASSERT_TRUE(sample(before));
    ASSERT_TRUE(sample(idle));
    // Not run since: the same figures.
    EXPECT_EQ(idle.pr_rssize, before.pr_rssize);
    EXPECT_EQ(idle.pr_size, before.pr_size);
    EXPECT_EQ(idle.pr_uid, before.pr_uid);
    EXPECT_STREQ(idle.pr_fname, before.pr_fname);
    EXPECT_EQ(idle.pr_pctcpu, 0);
    char c = 'x';
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    ASSERT_EQ(::read(done[0], &c, 1), 1);
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(child) == 'S'; }));
    ASSERT_TRUE(sample(after));
    EXPECT_GE(after.pr_rssize, before.pr_rssize + 60 * 1024);
    EXPECT_GE(after.pr_size, before.pr_size + 60 * 1024);
    for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
