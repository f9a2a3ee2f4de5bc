// The endpoint state of pipes, files and sockets of each type.
#include "platform/xti/xti.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/handle/unique_fd.h"

namespace {

// Checks both outcomes of the endpoint query: the errno for descriptors that are not sockets or
// not open, and the service type for real sockets. The descriptors sit in owning handles, so they
// are closed even when an assertion leaves a test early.
TEST(XtiEndpoint, NotAnEndpoint) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    handle::unique_fd r(p[0]), w(p[1]);
    xti::service_type type = xti::service_type::other;
    EXPECT_EQ(xti::endpoint_of(r.get(), type), ENOTSOCK);
    handle::unique_fd file(open("/dev/null", O_RDONLY));
    EXPECT_EQ(xti::endpoint_of(file.get(), type), ENOTSOCK);
    EXPECT_EQ(xti::endpoint_of(-1, type), EBADF);
}

TEST(XtiEndpoint, ServiceTypes) {
    struct row {
        int domain, type;
        xti::service_type expect;
    } rows[] = {
        {AF_INET, SOCK_DGRAM, xti::service_type::connectionless},
        {AF_INET, SOCK_STREAM, xti::service_type::connection_oriented},
        {AF_UNIX, SOCK_DGRAM, xti::service_type::connectionless},
        {AF_UNIX, SOCK_SEQPACKET, xti::service_type::connection_oriented},
    };
    for (const row& r : rows) {
        handle::unique_fd s(socket(r.domain, r.type, 0));
        ASSERT_TRUE(s);
        // Starts from a value no row expects, so a match proves that the call set it.
        xti::service_type type = xti::service_type::other;
        EXPECT_EQ(xti::endpoint_of(s.get(), type), 0);
        EXPECT_EQ(type, r.expect) << r.domain << "/" << r.type;
    }
}

}  // namespace
