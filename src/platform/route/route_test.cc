// Tests of the routing message decoder and of routes carried out in a private network
// namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "route_message.h"
#include "route_socket.h"

namespace {

// Checks the decoder on hand-built messages, then carries out real adds and deletes in the kernel.
// make() fills a complete message, and the tests pass it whole or spoil one part of it. The kernel
// test runs its steps in a forked child with its own network namespace, which reports through its
// exit status, so each step that can fail returns a different number.
route::message make(std::uint8_t type, const char* dst, const char* gw, int plen, unsigned index,
                    std::uint32_t flags) {
    route::message m{};
    m.hdr.msglen = route::message_size;
    m.hdr.version = route::RTM_VERSION_3;
    m.hdr.type = type;
    m.hdr.flags = flags;
    m.hdr.addrs = route::RTA_DST_GW_MASK_IFP;
    m.dst.sin6.sin6_family = m.gateway.sin6.sin6_family = m.netmask.sin6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, dst, &m.dst.sin6.sin6_addr);
    inet_pton(AF_INET6, gw, &m.gateway.sin6.sin6_addr);
    // Sets the first plen bits from the left: for 61, bytes 0 to 6 become 0xff and byte 7 gets
    // five bits, 0xf8.
    for (int i = 0; i < plen; ++i)
        m.netmask.sin6.sin6_addr.s6_addr[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    m.ifp.family = route::AF_LINK_FAMILY;
    m.ifp.index = static_cast<std::uint16_t>(index);
    return m;
}

TEST(RouteMessage, DecodesAnAdd) {
    // A length of 61 ends inside a byte, so the decoder has to count single bits and not just
    // whole bytes.
    auto m = make(route::RTM_ADD_CMD, "2001:db8:1::", "fe80::1", 61, 7, 3);
    route::request rq;
    ASSERT_TRUE(route::decode(&m, sizeof m, rq));
    EXPECT_EQ(rq.type, route::RTM_ADD_CMD);
    EXPECT_EQ(rq.prefix_length, 61);
    EXPECT_EQ(rq.index, 7u);
    EXPECT_EQ(rq.flags, 3u);
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET6, &rq.gateway, text, sizeof text), "fe80::1");
}

TEST(RouteMessage, RejectsMalformedMessages) {
    auto good = make(route::RTM_DELETE_CMD, "2001:db8::", "fe80::1", 64, 1, 3);
    route::request rq;
    EXPECT_FALSE(route::decode(&good, sizeof good - 1, rq));
    // Each case starts again from the good message, so exactly one field is wrong when decode()
    // refuses it.
    auto m = good;
    m.hdr.version = 2;
    EXPECT_FALSE(route::decode(&m, sizeof m, rq));
    m = good;
    m.hdr.type = 3;
    EXPECT_FALSE(route::decode(&m, sizeof m, rq));
    m = good;
    m.netmask.sin6.sin6_addr.s6_addr[15] = 1;  // a one bit after the zero bits
    EXPECT_FALSE(route::decode(&m, sizeof m, rq));
    m = good;
    m.dst.sin6.sin6_family = AF_INET;
    EXPECT_FALSE(route::decode(&m, sizeof m, rq));
}

// Runs `body` in a child process with a network namespace of its own (lo up); the
// namespace goes with the child.  Returns the child's exit status.
int in_private_netns(int (*body)()) {
    pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and buffered output inherited from the parent. Status 77
        // becomes a skipped test, while 78 counts as a failure.
        if (unshare(CLONE_NEWNET) < 0) _exit(77);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        // The current flags are read first so that IFF_UP is added to them and does not replace
        // them.
        ioctl(s, SIOCGIFFLAGS, &ifr);
        ifr.ifr_flags |= IFF_UP;
        if (ioctl(s, SIOCSIFFLAGS, &ifr) < 0) _exit(78);
        close(s);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 100, which none of the steps uses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

int add_twice_then_delete_twice() {
    route::route_socket rs;
    if (rs.open() != 0) return 1;
    unsigned lo = if_nametoindex("lo");
    // With just the up flag set, write() sends no gateway attribute, and the route is tied to lo
    // by its index.
    auto add = make(route::RTM_ADD_CMD, "2001:db8:5::", "::", 48, lo, route::RTF_UP_FLAG);
    auto del = make(route::RTM_DELETE_CMD, "2001:db8:5::", "::", 48, lo, route::RTF_UP_FLAG);
    if (rs.write(&add, sizeof add) != 424) return 2;
    if (rs.write(&add, sizeof add) != -1 || errno != EEXIST) return 3;
    if (rs.write(&del, sizeof del) != 424) return 4;
    // ESRCH here shows that the first delete really removed the route.
    if (rs.write(&del, sizeof del) != -1 || errno != ESRCH) return 5;
    auto bad = add;
    bad.hdr.version = 9;
    if (rs.write(&bad, sizeof bad) != -1 || errno != EINVAL) return 6;
    return 0;
}

TEST(RouteSocket, AddsAndDeletesInTheKernel) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    int rc = in_private_netns(add_twice_then_delete_twice);
    if (rc == 77) GTEST_SKIP() << "network namespaces are not available here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
