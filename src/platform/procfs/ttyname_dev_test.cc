// Tests of the terminal lookup by device against real devices.
#include "platform/procfs/ttyname_dev.h"

#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace procfs {
namespace {

// Opens a fresh pseudo-terminal and checks that its device number leads back to the name openpty
// reported. The expected paths hold with PROCFS_DEV_DIR unset. The console is checked where it
// exists, and last a number expected to match no device.
TEST(TtynameDev, FindsPseudoTerminalsAndOtherTerminals) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct stat sb;
    ASSERT_EQ(fstat(slave, &sb), 0);
    char buf[128];
    EXPECT_EQ(_ttyname_dev(sb.st_rdev, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, name);
    // Even "/dev/pts/0" needs 11 bytes with its NUL, so 8 cannot hold the path.
    char small[8];
    EXPECT_EQ(_ttyname_dev(sb.st_rdev, small, sizeof small), nullptr);
    close(slave);
    close(master);

    if (stat("/dev/console", &sb) == 0 && S_ISCHR(sb.st_mode)) {
        ASSERT_NE(_ttyname_dev(sb.st_rdev, buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, "/dev/console");
    }
    EXPECT_EQ(_ttyname_dev(makedev(250, 4321), buf, sizeof buf), nullptr);
}

}  // namespace
}  // namespace procfs
