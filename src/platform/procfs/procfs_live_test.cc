// Tests of the live source against processes the tests create.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/procfs/procfs_source.h"
#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace procfs {
namespace {

// Gives the decimal ID, the form in which the source's read calls take a process. Thread IDs go
// through it as well.
std::string name_of(pid_t pid) {
    return std::to_string(pid);
}

// The processors this test may run on: a machine or container can allow only some.
cpu_set_t allowed_cpus() {
    // The 0 passed below stands for the calling thread. The set is cleared first, so if the call
    // fails the callers see an empty set rather than stack garbage.
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

// Picks the lowest allowed number: with processors 2 and 3 allowed it gives 2. An empty set falls
// through to 0.
int first_allowed_cpu() {
    cpu_set_t set = allowed_cpus();
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) return i;
    return 0;
}

// Whether an unbound process has more than one processor, so that it shows no binding.
bool several_allowed_cpus() {
    cpu_set_t set = allowed_cpus();
    return CPU_COUNT(&set) > 1;
}

// Binds the calling thread, so a child has to call it in its own setup. The processor comes from
// the allowed set because the kernel refuses a mask that has no permitted processor in it.
void bind_to_first_allowed_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(first_allowed_cpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
}

// A child that runs `setup` and then waits until the test kills it (wait_ready() tells
// when setup is done).
template <class F>
testkit::child held(F setup) {
    // The setup is captured by value, so the closure does not refer to held()'s parameter, which
    // is gone once held() returns.
    return testkit::child([setup] {
        setup();
        testkit::child::hold();
    });
}

// The process reads its own record, so each field can be compared with the answer of the matching
// system call, and addresses in the record can be followed directly.
TEST(LiveSource, OwnRecordHoldsTrueIdsArgumentsAndVectors) {
    auto src = open_live_source();
    psinfo_t ps;
    ASSERT_TRUE(src->read_psinfo(name_of(getpid()), ps));
    EXPECT_EQ(ps.pr_pid, getpid());
    EXPECT_EQ(ps.pr_ppid, getppid());
    EXPECT_EQ(ps.pr_pgid, getpgrp());
    EXPECT_EQ(ps.pr_sid, getsid(0));
    EXPECT_EQ(ps.pr_uid, getuid());
    EXPECT_EQ(ps.pr_euid, geteuid());
    EXPECT_EQ(ps.pr_gid, getgid());
    EXPECT_EQ(ps.pr_egid, getegid());
    EXPECT_EQ(ps.pr_flag & SSYS, 0);
    EXPECT_EQ(ps.pr_dmodel, PR_MODEL_LP64);
    EXPECT_EQ(ps.pr_lwp.pr_lwpid, getpid());
    EXPECT_STREQ(ps.pr_lwp.pr_clname, "TS");
    // The record keeps nice values shifted by 20 so that they are not negative: nice 0 reads 20,
    // nice 5 reads 25.
    EXPECT_EQ(ps.pr_lwp.pr_nice, 20 + getpriority(PRIO_PROCESS, 0));
    EXPECT_GT(ps.pr_size, 0u);
    EXPECT_GT(ps.pr_rssize, 0u);
    EXPECT_NE(ps.pr_lwp.pr_state, 0);

    // The argument string: cmdline joined by blanks, within 79 bytes.
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int argc = 0;
    // Every argument ends in a NUL, so "a\0b\0" counts as 2. This has to come before the trailing
    // NULs are stripped and the inner ones become blanks.
    for (char c : cmd) argc += c == '\0';
    // c_str() makes the copy stop at the first NUL, which leaves just the first argument.
    std::string argv0 = cmd.c_str();
    while (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
    for (char& c : cmd)
        if (c == '\0') c = ' ';
    EXPECT_EQ(std::string(ps.pr_psargs), cmd.substr(0, 79));
    EXPECT_EQ(ps.pr_argc, argc);

    // pr_argv and pr_envp address the initial vectors on our own stack.
    char** argv = reinterpret_cast<char**>(ps.pr_argv);
    char** envp = reinterpret_cast<char**>(ps.pr_envp);
    ASSERT_NE(argv, nullptr);
    // At program start the kernel puts argc in the word right below argv[0]. Reading it there
    // shows that pr_argv is the original vector and not a copy made later.
    EXPECT_EQ(*reinterpret_cast<long*>(argv - 1), argc);
    EXPECT_EQ(std::string(argv[0]), argv0);
    EXPECT_EQ(argv[argc], nullptr);
    // The environment starts after argv's closing null pointer: with argc 2, argv[2] is null and
    // envp is argv + 3.
    EXPECT_EQ(envp, argv + argc + 1);
}

TEST(LiveSource, StartTimeAndCpuTimeOfAFreshChild) {
    auto before = std::chrono::system_clock::now();
    testkit::child c = held([] {});
    ASSERT_TRUE(c.wait_ready());
    auto src = open_live_source();
    psinfo_t ps;
    ASSERT_TRUE(src->read_psinfo(name_of(c.pid()), ps));
    long long start_ms = ps.pr_start.tv_sec * 1000LL + ps.pr_start.tv_nsec / 1000000;
    long long before_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    // The clock is read before the child is created, so the two times differ by the creation delay
    // and the rounding of the start time. The tolerance allows 1.5 seconds either way.
    EXPECT_NEAR(start_ms, before_ms, 1500);
    EXPECT_LT(ps.pr_time.tv_sec, 2);
    EXPECT_GE(ps.pr_start.tv_nsec, 0);
    EXPECT_LT(ps.pr_start.tv_nsec, 1000000000);
    EXPECT_EQ(ps.pr_ppid, getpid());
}

TEST(LiveSource, LongArgumentListsAreCountedWhole) {
    // sleep adds up its arguments: 30 and 3000 zeros, over 6000 bytes of arguments.
    std::vector<std::string> args = {"sleep", "30"};
    // Pads the two entries to 3002 with "0", so the expected pr_argc is 3002. With their NULs they
    // take 6 + 3 + 6000 = 6009 bytes.
    args.resize(3002, "0");
    testkit::child sleeper([&] {
        // The pointers lead into the strings of args, which must not be resized from here on.
        // execv needs the closing null pointer and returns only if it fails.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/bin/sleep", argv.data());
    });
    pid_t pid = sleeper.pid();
    psinfo_t ps{};
    record_status s;
    // Until the exec has happened: the kernel names the process before it has
    // placed the new argument list.
    testkit::eventually([&] {
        // Each try opens a new source and overwrites s and ps, so the checks below see the last
        // try. Both the name and a nonzero count are required, since the name changes first.
        s = open_live_source()->read_psinfo(name_of(pid), ps);
        return s && std::strcmp(ps.pr_fname, "sleep") == 0 && ps.pr_argc != 0;
    });
    sleeper.stop();
    ASSERT_TRUE(s);
    EXPECT_EQ(ps.pr_argc, 3002);
    EXPECT_EQ(std::string(ps.pr_psargs).substr(0, 12), "sleep 30 0 0");
    // The text is cut at 79 bytes while pr_argc still counts all 3002 arguments, so the count
    // cannot have been taken from the shortened text.
    EXPECT_EQ(std::strlen(ps.pr_psargs), 79u);
    EXPECT_STREQ(ps.pr_fname, "sleep");
}

TEST(LiveSource, ZombieHasNoLwpsAndItsWaitStatus) {
    pid_t pid = fork();
    // _exit skips the exit handlers and stream buffers the child inherited from the test program,
    // which would otherwise run or be written twice.
    if (pid == 0) _exit(7);
    ASSERT_GT(pid, 0);
    siginfo_t si{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so its /proc entry is still there
    // to read. The waitpid after the read reaps it, ahead of the assertions, so a failed one
    // leaves no zombie behind.
    ASSERT_EQ(waitid(P_PID, pid, &si, WEXITED | WNOWAIT), 0);
    auto src = open_live_source();
    psinfo_t ps;
    record_status s = src->read_psinfo(name_of(pid), ps);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(ps.pr_nlwp, 0);
    EXPECT_EQ(ps.pr_lwp.pr_sname, 'Z');
    EXPECT_EQ(ps.pr_lwp.pr_state, SZOMB);
    // pr_wstat uses the encoding of wait(), so the usual macros apply: exit code 7 is stored as 7
    // << 8, or 1792.
    EXPECT_TRUE(WIFEXITED(ps.pr_wstat));
    EXPECT_EQ(WEXITSTATUS(ps.pr_wstat), 7);
    // A zombie has given up its address space, so there is no argument vector to point to.
    EXPECT_EQ(ps.pr_argv, 0u);
}

TEST(LiveSource, ThreadsAreListedAsLwps) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<pid_t> tids(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes its own element of a vector sized beforehand, so no lock is
            // needed. The ID is stored before started is raised; once the main thread sees 3, all
            // the IDs are visible to it.
            tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
            ++started;
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    while (started < 3) std::this_thread::yield();

    auto src = open_live_source();
    psinfo_t ps;
    ASSERT_TRUE(src->read_psinfo(name_of(getpid()), ps));
    std::vector<char> buf(4096);
    size_t got = 0;
    ASSERT_TRUE(src->read_lpsinfo(name_of(getpid()), buf.data(), buf.size(), got));
    std::vector<lwpsinfo_t> lwps = lpsinfo_entries(buf.data(), got);
    std::vector<lwpsinfo_t> again;
    EXPECT_TRUE(read_lwps(getpid(), again));
    // A thread's own directory (not listed, but there) reads like a process.
    psinfo_t thread;
    ASSERT_TRUE(src->read_psinfo(name_of(tids[0]), thread));
    EXPECT_EQ(thread.pr_uid, getuid());
    EXPECT_EQ(thread.pr_lwp.pr_lwpid, tids[0]);
    // A buffer too small for every entry comes back full.
    std::vector<char> part(sizeof(prheader_t) + 2 * sizeof(lwpsinfo_t));
    size_t part_got = 0;
    EXPECT_TRUE(src->read_lpsinfo(name_of(getpid()), part.data(), part.size(), part_got));
    // All reads of the live threads are done by now. What follows compares saved results only, so
    // the threads can be ended first.
    stop = true;
    for (auto& t : threads) t.join();

    // Three started threads and the main one. The entries are later compared as a set, because the
    // order of the list does not matter.
    EXPECT_EQ(ps.pr_nlwp, 4);
    ASSERT_EQ(lwps.size(), 4u);
    EXPECT_EQ(again.size(), 4u);
    std::set<pid_t> seen;
    for (const auto& l : lwps) {
        seen.insert(l.pr_lwpid);
        EXPECT_NE(l.pr_state, 0);
        EXPECT_STREQ(l.pr_clname, "TS");
    }
    EXPECT_EQ(seen, (std::set<pid_t>{getpid(), tids[0], tids[1], tids[2]}));
    EXPECT_EQ(part_got, part.size());
}

TEST(LiveSource, SessionLeaderOnAPseudoTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct stat sb;
    ASSERT_EQ(fstat(slave, &sb), 0);
    {
        testkit::child c = held([slave] {
            // Only a session leader without a controlling terminal can acquire one. setsid makes
            // the child exactly that, and also makes its session and group IDs equal to its
            // process ID, so it has to precede the ioctl.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
        });
        ASSERT_TRUE(c.wait_ready());
        auto src = open_live_source();
        psinfo_t ps;
        ASSERT_TRUE(src->read_psinfo(name_of(c.pid()), ps));
        EXPECT_EQ(ps.pr_sid, c.pid());
        EXPECT_EQ(ps.pr_pgid, c.pid());
        // The expected terminal is st_rdev, the device number the slave node stands for, not
        // st_dev, the file system that holds the node.
        EXPECT_EQ(ps.pr_ttydev, static_cast<uint64_t>(sb.st_rdev));
    }
    close(slave);
    close(master);
    // Our own test process may have no terminal at all: then "none".
    psinfo_t self;
    auto src = open_live_source();
    ASSERT_TRUE(src->read_psinfo("self", self));
    // /dev/tty can be opened only by a process that has a controlling terminal, so a failure here
    // means the record must say there is none.
    int fd = open("/dev/tty", O_RDONLY | O_NOCTTY);
    if (fd < 0) {
        EXPECT_EQ(self.pr_ttydev, PRNODEV);
    } else {
        close(fd);
    }
}

TEST(LiveSource, SchedulingNiceAndBinding) {
    testkit::child nice5 = held([] {
        // On failure the child leaves before it reaches hold(), so a setup that did not take
        // effect does not pass for a finished one.
        if (setpriority(PRIO_PROCESS, 0, 5) != 0) _exit(2);
        bind_to_first_allowed_cpu();
    });
    testkit::child rt = held([] {
        sched_param p{};
        p.sched_priority = 10;
        // Real-time scheduling needs a privilege or a suitable resource limit, unlike raising the
        // nice value in the other child.
        if (sched_setscheduler(0, SCHED_RR, &p) != 0) _exit(2);
    });
    ASSERT_TRUE(nice5.wait_ready());
    ASSERT_TRUE(rt.wait_ready());
    auto src = open_live_source();
    psinfo_t a, b;
    ASSERT_TRUE(src->read_psinfo(name_of(nice5.pid()), a));
    ASSERT_TRUE(src->read_psinfo(name_of(rt.pid()), b));
    EXPECT_EQ(a.pr_lwp.pr_nice, 25);
    EXPECT_STREQ(a.pr_lwp.pr_clname, "TS");
    EXPECT_EQ(a.pr_lwp.pr_pri, 14);
    EXPECT_EQ(a.pr_lwp.pr_oldpri, 85);
    EXPECT_EQ(a.pr_lwp.pr_bindpro, first_allowed_cpu());
    EXPECT_STREQ(b.pr_lwp.pr_clname, "RT");
    EXPECT_EQ(b.pr_lwp.pr_pri, 110);
    EXPECT_EQ(b.pr_lwp.pr_oldpri, 0);
    if (several_allowed_cpus()) {
        EXPECT_EQ(b.pr_lwp.pr_bindpro, -1);
    }

    std::vector<char> buf(4096);
    size_t got = 0;
    ASSERT_TRUE(src->read_lpsinfo(name_of(nice5.pid()), buf.data(), buf.size(), got));
    auto lwps = lpsinfo_entries(buf.data(), got);
    // The child has a single thread, so its list has one entry, and that entry must repeat the
    // binding and nice value of the process record.
    ASSERT_EQ(lwps.size(), 1u);
    EXPECT_EQ(lwps[0].pr_bindpro, first_allowed_cpu());
    EXPECT_EQ(lwps[0].pr_nice, 25);
}

TEST(LiveSource, RealAndEffectiveIdsDiffer) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change IDs";
    testkit::child c = held([] {
        // The groups are changed first: once the effective user is no longer root, the process may
        // not set arbitrary group IDs. All four numbers differ, so a mix-up of real and effective
        // or of user and group would show.
        if (setresgid(1001, 2002, 0) != 0 || setresuid(3003, 4004, 0) != 0) _exit(2);
        prctl(PR_SET_DUMPABLE, 0);  // the /proc inode owner no longer tells the user
    });
    ASSERT_TRUE(c.wait_ready());
    // Both ways of finding the IDs give the same answers.
    for (live_ids ids : {live_ids::automatic, live_ids::status}) {
        psinfo_t ps;
        auto src = open_live_source(live_detail::listing, ids);
        ASSERT_TRUE(src->read_psinfo(name_of(c.pid()), ps));
        EXPECT_EQ(ps.pr_uid, 3003u);
        EXPECT_EQ(ps.pr_euid, 4004u);
        EXPECT_EQ(ps.pr_gid, 1001u);
        EXPECT_EQ(ps.pr_egid, 2002u);
        if (several_allowed_cpus()) {
            EXPECT_EQ(ps.pr_lwp.pr_bindpro, -1);
        }
    }
    // The effective IDs alone, from the process directory's owner: still
    // exact for a process that is not dumpable.
    live_parts effective{};
    effective.real_ids = false;
    psinfo_t ps;
    ASSERT_TRUE(open_live_source(live_detail::listing, live_ids::automatic, effective)
                    ->read_psinfo(name_of(c.pid()), ps));
    EXPECT_EQ(ps.pr_euid, 4004u);
    EXPECT_EQ(ps.pr_egid, 2002u);
    // Real IDs that were not asked for read as -1 in an unsigned field, 4294967295, so they cannot
    // be mistaken for root's 0.
    EXPECT_EQ(ps.pr_uid, static_cast<uint32_t>(-1));
    EXPECT_EQ(ps.pr_gid, static_cast<uint32_t>(-1));
}

TEST(LiveSource, PartsLeftOutGetTheirStatedValues) {
    // The child is bound on purpose: an unbound one could show -1 in both records, and leaving the
    // binding out would make no difference.
    testkit::child bound = held([] { bind_to_first_allowed_cpu(); });
    ASSERT_TRUE(bound.wait_ready());
    psinfo_t full, bare;
    ASSERT_TRUE(open_live_source(live_detail::listing)->read_psinfo(name_of(bound.pid()), full));
    live_parts none{false, false, false, false, false};
    ASSERT_TRUE(open_live_source(live_detail::listing, live_ids::automatic, none)
                    ->read_psinfo(name_of(bound.pid()), bare));
    EXPECT_EQ(full.pr_lwp.pr_bindpro, first_allowed_cpu());
    EXPECT_EQ(bare.pr_lwp.pr_bindpro, -1);
    EXPECT_EQ(full.pr_euid, geteuid());
    EXPECT_EQ(bare.pr_euid, static_cast<uint32_t>(-1));
    EXPECT_EQ(bare.pr_uid, static_cast<uint32_t>(-1));
    EXPECT_GT(full.pr_argc, 0);
    EXPECT_EQ(bare.pr_argc, 0);
    // With the arguments left out, the command name takes the place of the argument string.
    EXPECT_STREQ(bare.pr_psargs, bare.pr_fname);
    // pr_argc is 0 here, so the environment address is worked out as if argv held only its null
    // pointer: one 8-byte slot further on.
    EXPECT_EQ(bare.pr_envp, bare.pr_argv + 8);
    // What does not depend on the parts is the same.
    EXPECT_EQ(bare.pr_pid, full.pr_pid);
    EXPECT_EQ(bare.pr_ppid, full.pr_ppid);
    EXPECT_EQ(bare.pr_size, full.pr_size);
    EXPECT_EQ(bare.pr_argv, full.pr_argv);
    EXPECT_STREQ(bare.pr_fname, full.pr_fname);

    // The LWP list leaves the binding out the same way.
    std::vector<char> buf(4096);
    size_t got = 0;
    ASSERT_TRUE(open_live_source(live_detail::listing, live_ids::automatic, none)
                    ->read_lpsinfo(name_of(bound.pid()), buf.data(), buf.size(), got));
    auto lwps = lpsinfo_entries(buf.data(), got);
    ASSERT_EQ(lwps.size(), 1u);
    EXPECT_EQ(lwps[0].pr_bindpro, -1);
}

TEST(LiveSource, BindingFromStatusAndFromAffinityAgree) {
    testkit::child bound = held([] { bind_to_first_allowed_cpu(); });
    ASSERT_TRUE(bound.wait_ready());
    for (live_ids ids : {live_ids::automatic, live_ids::status}) {
        psinfo_t ps;
        ASSERT_TRUE(
            open_live_source(live_detail::exact, ids)->read_psinfo(name_of(bound.pid()), ps));
        EXPECT_EQ(ps.pr_lwp.pr_bindpro, first_allowed_cpu());
        EXPECT_EQ(ps.pr_uid, getuid());
        EXPECT_EQ(ps.pr_pid, bound.pid());
    }
    psinfo_t gone;
    record_status s =
        open_live_source(live_detail::exact, live_ids::status)->read_psinfo("999999", gone);
    EXPECT_EQ(s.error, ENOENT);
}

TEST(LiveSource, ResidentSizeIsTheExactCount) {
    // stat's rss lags behind the per-processor counters; the record must hold
    // the count that status shows.
    testkit::child c = held([] {
        // Static, so the 8 MiB stay allocated after the setup returns and the child goes on
        // holding. The loop writes one byte in every 4096 to make each page resident.
        static std::vector<char> touched(8 << 20);
        for (size_t i = 0; i < touched.size(); i += 4096) touched[i] = 1;
    });
    ASSERT_TRUE(c.wait_ready());
    // Until it sleeps for good: on its way there it may still touch a page or two.
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(c.pid()) == 'S'; }));
    std::ifstream f("/proc/" + name_of(c.pid()) + "/status");
    std::string line;
    // Stays -1 if status has no such line, which the assertion below then catches. stol skips the
    // blanks before the number and stops at the unit after it.
    long vmrss = -1;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmRSS:") == 0) vmrss = std::stol(line.substr(6));
    // VmRSS is in kB, so the 8 MiB touched above are 8 << 10 = 8192 of them; the rest of the
    // program comes on top.
    ASSERT_GT(vmrss, 8 << 10);
    for (live_ids ids : {live_ids::automatic, live_ids::status}) {
        psinfo_t ps;
        ASSERT_TRUE(open_live_source(live_detail::listing, ids)->read_psinfo(name_of(c.pid()), ps));
        EXPECT_EQ(ps.pr_rssize, static_cast<uint64_t>(vmrss));
    }
}

TEST(LiveSource, KernelThreadIsASystemProcess) {
    std::ifstream f("/proc/2/stat");
    std::string line;
    std::getline(f, line);
    // In a container, process 2 may be missing or an ordinary program. A missing file leaves the
    // line empty, which also ends in a skip.
    if (line.find("(kthreadd)") == std::string::npos) GTEST_SKIP() << "no kthreadd here";
    auto src = open_live_source();
    psinfo_t ps;
    ASSERT_TRUE(src->read_psinfo("2", ps));
    EXPECT_EQ(ps.pr_flag & SSYS, SSYS);
    EXPECT_STREQ(ps.pr_lwp.pr_clname, "SYS");
    EXPECT_EQ(ps.pr_lwp.pr_oldpri, 0);
    // A kernel thread has no user address space and no arguments, hence the size of 0 and the name
    // standing in for the argument string below.
    EXPECT_EQ(ps.pr_size, 0u);
    EXPECT_EQ(ps.pr_ttydev, PRNODEV);
    EXPECT_STREQ(ps.pr_fname, "kthreadd");
    EXPECT_STREQ(ps.pr_psargs, "kthreadd");
    EXPECT_EQ(ps.pr_projid, PROJID_SYSTEM);
    EXPECT_EQ(ps.pr_nlwp, 1);
}

TEST(LiveSource, MissingAndForeignEntries) {
    auto src = open_live_source();
    psinfo_t ps;
    // A /proc entry that is no process, an ID out of use, a path leading out of /proc and an empty
    // name: each must fail at the opening step, which at_open tells apart from a later failure.
    for (const char* name : {"sys", "999999999", "../etc", ""}) {
        record_status s = src->read_psinfo(name, ps);
        EXPECT_FALSE(s) << name;
        EXPECT_TRUE(s.at_open) << name;
    }
    entry_list list;
    int err = 0;
    ASSERT_TRUE(src->list(list, err));
    bool found_self = false;
    std::string me = name_of(getpid());
    while (const char* e = list.next()) found_self |= me == e;
    EXPECT_TRUE(found_self);
}

// Reads the same process at both levels of detail, so a difference in the model or the argument
// address can only come from the way each level finds them.
TEST(LiveSource, ListingDetailGuessesTheModelFromTheStack) {
    auto exact = open_live_source(live_detail::exact);
    auto listing = open_live_source(live_detail::listing);
    psinfo_t a, b;
    ASSERT_TRUE(exact->read_psinfo("self", a));
    ASSERT_TRUE(listing->read_psinfo("self", b));
    EXPECT_EQ(a.pr_dmodel, PR_MODEL_LP64);
    EXPECT_EQ(b.pr_dmodel, PR_MODEL_LP64);
    EXPECT_EQ(a.pr_argv, b.pr_argv);
}

}  // namespace
}  // namespace procfs
