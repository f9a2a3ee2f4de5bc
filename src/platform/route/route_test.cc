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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/route/route_message.h"
#include "platform/route/route_socket.h"
#include "testing/child.h"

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
    auto m = make(route::RTM_ADD_CMD, "2001:db8:1::", "fe80::1", 61, 7, 3);
    route::request rq;
    ASSERT_EQ(route::decode(&m, sizeof m, rq), 0);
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
    EXPECT_EQ(route::decode(&good, sizeof good - 1, rq), EINVAL);
    auto m = good;
    m.hdr.version = 2;
    EXPECT_EQ(route::decode(&m, sizeof m, rq), EINVAL);
    m = good;
    m.hdr.type = 3;
    EXPECT_EQ(route::decode(&m, sizeof m, rq), EINVAL);
    m = good;
    m.netmask.sin6.sin6_addr.s6_addr[15] = 1;  // a one bit after the zero bits
    EXPECT_EQ(route::decode(&m, sizeof m, rq), EINVAL);
    m = good;
    m.dst.sin6.sin6_family = AF_INET;
    EXPECT_EQ(route::decode(&m, sizeof m, rq), EINVAL);
}

// Runs `body` in a child process with a network namespace of its own (lo up); the
// namespace goes with the child.  Returns the child's exit status (101 when it hangs).
int in_private_netns(int (*body)()) {
    testkit::child c([body] {
        if (unshare(CLONE_NEWNET) < 0) _exit(77);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        ioctl(s, SIOCGIFFLAGS, &ifr);
        ifr.ifr_flags |= IFF_UP;
        if (ioctl(s, SIOCSIFFLAGS, &ifr) < 0) _exit(78);
        close(s);
        _exit(body());
    });
    std::optional<int> status = c.wait(std::chrono::seconds(60));
    if (!status) return 101;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 100;
}

// The kernel's IPv6 routes of the test's namespace matching `what` ("ip -6 route show
// WHAT" output), for the checks inside the namespace.
std::string routes(const std::string& what) {
    std::string out;
    FILE* p = popen(("/usr/sbin/ip -6 route show " + what + " 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

// A veth pair of the namespace, both ends up, for routes through link-local gateways.
bool make_link() {
    return std::system(
               "/usr/sbin/ip link add vt0 type veth peer name vt1 && "
               "/usr/sbin/ip link set vt0 up && /usr/sbin/ip link set vt1 up") == 0;
}

#define CHECK(cond, code)                                                                         \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "%s:%d: %s\n%s", __FILE__, __LINE__, #cond, routes("").c_str()); \
            return code;                                                                          \
        }                                                                                         \
    } while (0)

// An add replaces the prefix's route in place (never a second next hop); a delete names
// its gateway, so the delete of a replaced route leaves the new one, and the delete of a
// route the kernel does not hold succeeds.
int replace_in_place() {
    if (!make_link()) return 1;
    route::route_socket rs;
    if (rs.open() != 0) return 1;
    unsigned vt = if_nametoindex("vt0");
    const std::uint32_t gw = route::RTF_UP_FLAG | route::RTF_GATEWAY_FLAG;
    auto via1 = make(route::RTM_ADD_CMD, "2001:db8:5::", "fe80::1", 48, vt, gw);
    auto via2 = make(route::RTM_ADD_CMD, "2001:db8:5::", "fe80::2", 48, vt, gw);
    auto del1 = make(route::RTM_DELETE_CMD, "2001:db8:5::", "fe80::1", 48, vt, gw);
    auto del2 = make(route::RTM_DELETE_CMD, "2001:db8:5::", "fe80::2", 48, vt, gw);
    CHECK(rs.write(&via1, sizeof via1) == 0, 2);
    CHECK(rs.write(&via1, sizeof via1) == 0, 3);
    CHECK(rs.write(&via2, sizeof via2) == 0, 4);
    CHECK(routes("2001:db8:5::/48") ==
              "2001:db8:5::/48 via fe80::2 dev vt0 proto rip metric 1024 pref medium\n",
          5);
    CHECK(rs.write(&del1, sizeof del1) == 0, 6);
    CHECK(routes("2001:db8:5::/48") ==
              "2001:db8:5::/48 via fe80::2 dev vt0 proto rip metric 1024 pref medium\n",
          7);
    CHECK(rs.write(&del2, sizeof del2) == 0, 8);
    CHECK(routes("2001:db8:5::/48").empty(), 9);
    CHECK(rs.write(&del2, sizeof del2) == 0, 10);
    auto bad = via1;
    bad.hdr.version = 9;
    CHECK(rs.write(&bad, sizeof bad) == EINVAL, 11);
    return 0;
}

// The take-over at start removes every route of protocol RIP, a multipath one too, and
// only those.
int take_over() {
    if (!make_link()) return 1;
    if (std::system(
            "/usr/sbin/ip -6 route add 2001:db8:7::/48 proto 189 "
            "nexthop via fe80::1 dev vt0 nexthop via fe80::2 dev vt0 && "
            "/usr/sbin/ip -6 route add 2001:db8:8::/48 proto 189 metric 5 via fe80::1 dev vt0 && "
            "/usr/sbin/ip -6 route add 2001:db8:9::/48 via fe80::1 dev vt0") != 0)
        return 1;
    route::route_socket rs;
    if (rs.open() != 0) return 1;
    unsigned removed = 99;
    CHECK(rs.remove_protocol_routes(removed) == 0, 2);
    CHECK(removed == 2, 3);
    CHECK(routes("proto rip").empty(), 4);
    CHECK(routes("2001:db8:9::/48") ==
              "2001:db8:9::/48 via fe80::1 dev vt0 metric 1024 pref medium\n",
          5);
    CHECK(rs.remove_protocol_routes(removed) == 0 && removed == 0, 6);
    return 0;
}

TEST(RouteSocket, ReplacesInPlaceInTheKernel) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    int rc = in_private_netns(replace_in_place);
    if (rc == 77) GTEST_SKIP() << "network namespaces are not available here";
    EXPECT_EQ(rc, 0);
}

TEST(RouteSocket, TakeOverRemovesTheProtocolsRoutes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    int rc = in_private_netns(take_over);
    if (rc == 77) GTEST_SKIP() << "network namespaces are not available here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
