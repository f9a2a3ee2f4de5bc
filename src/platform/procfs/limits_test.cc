// The largest process ID and the count of open descriptors, against the system's own answers.
#include "platform/procfs/limits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/run_program.h"

namespace procfs {
namespace {

TEST(Limits, LargestPidIsOneBelowPidMax) {
    long largest = 0;
    ASSERT_EQ(largest_pid(largest), 0);
    EXPECT_EQ(largest + 1, std::stol(testkit::read_file("/proc/sys/kernel/pid_max")));
    // Every process ID handed out so far lies within it.
    EXPECT_LE(getpid(), largest);
}

TEST(Limits, OpenDescriptorsCountsEachOneOnce) {
    int before = 0, after = 0, closed = 0;
    ASSERT_EQ(open_descriptors(before), 0);
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(open_descriptors(after), 0);
    ::close(fd);
    ASSERT_EQ(open_descriptors(closed), 0);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(closed, before);
}

}  // namespace
}  // namespace procfs
