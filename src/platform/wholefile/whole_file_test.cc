// Tests of the whole-file layer: replacement keeps owner and mode, writes through the
// caller's link, refuses what is no file, leaves nothing behind and hands over its lock.
#include "platform/wholefile/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wholefile/creation_trace.h"
#include "testing/run_program.h"

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

}  // namespace

TEST(ReplaceWhole, NewFilesGetTheModeOldOnesKeepTheirs) {
    testkit::temp_dir dir;
    std::string path = dir.path() + "/state";
    mode_t old_mask = umask(077);
    EXPECT_EQ(wholefile::replace_whole(path, "one\n", 0644), 0);
    umask(old_mask);
    EXPECT_EQ(mode_of(path) & 07777, 0644u);  // exactly, whatever the umask
    EXPECT_EQ(testkit::read_file(path), "one\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    EXPECT_EQ(wholefile::replace_whole(path, "two\n", 0600), 0);
    EXPECT_EQ(mode_of(path) & 07777, 0640u);
    EXPECT_EQ(testkit::read_file(path), "two\n");
    EXPECT_EQ(wholefile_testing::names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(ReplaceWhole, ALongNameStillGetsATemporary) {
    testkit::temp_dir dir;
    std::string path = dir.write(std::string(255, 'n'), "old\n");
    EXPECT_EQ(wholefile::replace_whole(path, "new\n", 0600), 0);
    EXPECT_EQ(testkit::read_file(path), "new\n");
    EXPECT_EQ(wholefile_testing::names_in(dir.path()),
              std::vector<std::string>{std::string(255, 'n')});
}

TEST(ReplaceWhole, KeepsTheOwnerWhenRootReplacesAUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    testkit::temp_dir dir;
    std::string path = dir.write("state", "old\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(wholefile::replace_whole(path, "new\n", 0600), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST(ReplaceWhole, WritesThroughALinkAtTheTargetAndRefusesNonFiles) {
    testkit::temp_dir dir;
    std::string real = dir.write("real", "old\n");
    std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink("real", link.c_str()), 0);
    EXPECT_EQ(wholefile::replace_whole(link, "new\n", 0600), 0);
    EXPECT_TRUE(S_ISLNK(mode_of(link)));
    EXPECT_EQ(testkit::read_file(real), "new\n");

    std::string failed;
    std::string dangling = dir.path() + "/dangling";
    ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
    EXPECT_EQ(wholefile::replace_whole(dangling, "x", 0600, &failed), ENOENT);
    EXPECT_EQ(failed, dangling);
    EXPECT_EQ(wholefile::replace_whole(dir.path(), "x", 0600, &failed), EISDIR);
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(wholefile::replace_whole(fifo, "x", 0600, &failed), EINVAL);
    EXPECT_EQ(wholefile_testing::names_in(dir.path()),
              (std::vector<std::string>{"dangling", "fifo", "link", "real"}));
}

TEST(ReplaceWhole, AFailureNamesTheDirectoryAndLeavesTheFile) {
    // A user who may write the file but not its directory; as root, nobody in a child.
    testkit::temp_dir dir;
    std::string path = dir.write("state", "old\n");
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    auto attempt = [&] {
        std::string failed;
        int err = wholefile::replace_whole(path, "new\n", 0600, &failed);
        return err == EACCES && failed == dir.path() ? 0 : 1;
    };
    if (geteuid() == 0) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0
                      ? attempt()
                      : 2);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    } else {
        EXPECT_EQ(attempt(), 0);
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(testkit::read_file(path), "old\n");
    EXPECT_EQ(wholefile_testing::names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(ReplaceWhole, TheLockedFormHoldsTheNewFile) {
    testkit::temp_dir dir;
    std::string path = dir.write("state", "old\n");
    handle::unique_fd held;
    ASSERT_EQ(wholefile::replace_whole_locked(path, "new\n", 0600, held), 0);
    ASSERT_TRUE(held);
    handle::unique_fd other(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other);
    EXPECT_NE(flock(other.get(), LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    held.reset();
    EXPECT_EQ(flock(other.get(), LOCK_SH | LOCK_NB), 0);
    std::string text;
    EXPECT_EQ(wholefile::read_whole_fd(other.get(), text), 0);
    EXPECT_EQ(text, "new\n");
}

TEST(WriteWhole, AFullDeviceIsAnError) {
    handle::unique_fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(wholefile::write_whole(full.get(), std::string(100000, 'x')), ENOSPC);
}
