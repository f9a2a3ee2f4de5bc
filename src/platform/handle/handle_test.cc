// The owning descriptor closes exactly once, whatever moves it went through.
#include "platform/handle/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

#include "platform/handle/unique_dir.h"

namespace {

// Each test keeps the raw descriptor number beside its owner and asks the kernel about it, since
// F_GETFD fails once a number is closed; ownership is judged by that effect, not only by what the
// holder reports.
bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAfterMovesAndResets) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        handle::unique_fd a(raw);
        handle::unique_fd b(std::move(a));
        EXPECT_EQ(a.get(), -1);
        handle::unique_fd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    int r2 = open("/dev/null", O_RDONLY | O_CLOEXEC);
    handle::unique_fd d(r2);
    EXPECT_EQ(d.release(), r2);
    EXPECT_FALSE(d);
    EXPECT_TRUE(is_open(r2));
    // After release() nobody owns r2, so d takes it back to give close() a real descriptor.
    d.reset(r2);
    EXPECT_EQ(d.close(), 0);
    EXPECT_FALSE(is_open(r2));
    EXPECT_EQ(d.close(), 0);  // nothing left to close
}

TEST(UniqueDir, ClosesTheStream) {
    handle::unique_dir d(opendir("/"));
    ASSERT_TRUE(d);
    // Taken before reset(), which ends the stream.
    int fd = dirfd(d.get());
    d.reset();
    EXPECT_FALSE(is_open(fd));
}

}  // namespace
