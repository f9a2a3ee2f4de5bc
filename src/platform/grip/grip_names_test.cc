// Tests of signal and system-call names, psinfo cleaning and the usage record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/grip/grip.h"

TEST(GripNames, SignalsAndSystemCalls) {
    // Each row uses one number twice, once as a signal and once as an x86-64 system call. Numbers
    // without a name come back as "SIG" or "SYS_" with the number.
    struct row {
        int number;
        const char* signal;
        const char* syscall;
    } rows[] = {
        {1, "SIGHUP", "write"},    {9, "SIGKILL", "mmap"},          {11, "SIGSEGV", "munmap"},
        {34, "SIGRTMIN", "pause"}, {35, "SIGRTMIN+1", "nanosleep"}, {64, "SIGRTMAX", "semget"},
        {0, "SIG0", "read"},       {99, "SIG99", "sysinfo"},        {4242, "SIG4242", "SYS_4242"},
    };
    for (const row& r : rows) {
        char buf[32];
        EXPECT_STREQ(grip_signame(r.number, buf, sizeof buf), r.signal);
        EXPECT_STREQ(grip_sysname(r.number, buf, sizeof buf), r.syscall);
    }
    // Four bytes leave room for three characters and the ending null, so "SIGKILL" is cut to "SIG"
    // and "clone3" to "clo".
    char small[4];
    EXPECT_STREQ(grip_signame(SIGKILL, small, sizeof small), "SIG");
    EXPECT_STREQ(grip_sysname(435, small, sizeof small), "clo");  // clone3
}

TEST(GripNames, UnctrlReplacesUnprintableBytes) {
    procfs::psinfo_t ps{};
    std::strcpy(ps.pr_fname, "a\tb\x7f");
    std::strcpy(ps.pr_psargs, "x\ny \x01z \xc3\xa9");
    // Newline and \x01 each become one space, and the latter follows a real space, hence the two
    // in a row. The UTF-8 bytes c3 a9 are kept.
    EXPECT_STREQ(grip_unctrl_psinfo(&ps), "x y  z \xc3\xa9");
    EXPECT_STREQ(ps.pr_fname, "a b ");
}

namespace {

int64_t ns_of(const timespec& t) {
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}
int64_t ns_of(const procfs::timestruc_t& t) {
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}
int64_t ns_of(const timeval& t) {
    return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL;
}

}  // namespace

TEST(GripUsage, EndedChildAgreesWithTheKernelAtReaping) {
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    pid_t child = fork();
    if (child == 0) {
        // Burn about 0.3 s of CPU, some in the kernel.
        timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            // A system call in every round gives the child system time as well as user time.
            getppid();
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while (ns_of(now) - ns_of(start) < 300000000);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program.
        _exit(0);
    }
    siginfo_t info;
    // WNOWAIT leaves the ended child in place, so that both grip_get_usage and wait4 below can
    // still read its times.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    grip_rec::prusage_t u;
    ASSERT_EQ(grip_get_usage(child, &u), 0);
    clock_gettime(CLOCK_MONOTONIC, &after);
    rusage ru;
    int st;
    ASSERT_EQ(wait4(child, &st, 0, &ru), child);
    // The allowed 10 ms equal one clock tick where there are 100 ticks a second.
    EXPECT_LE(std::llabs(ns_of(u.pr_utime) - ns_of(ru.ru_utime)), 10000000);
    EXPECT_LE(std::llabs(ns_of(u.pr_stime) - ns_of(ru.ru_stime)), 10000000);
    int64_t real = ns_of(u.pr_term) - ns_of(u.pr_create);
    // The record's span lies within the test's own, and falls short of it only
    // by the time fork takes and the time the record takes to read.
    EXPECT_GE(ns_of(u.pr_create), ns_of(before));
    EXPECT_LE(ns_of(u.pr_term), ns_of(after));
    EXPECT_LE(ns_of(after) - ns_of(before) - real, 10000000) << real;
    EXPECT_GE(real, 300000000);
    EXPECT_EQ(u.pr_ttime.tv_sec + u.pr_ttime.tv_nsec, 0);
    EXPECT_EQ(grip_get_usage(child, &u), -1);  // reaped: gone
}
