// Tests of the interface scan with a stand-in configuration, and of the interface dump.
#include "in.vectord/testing/fake_system.h"

namespace vectord::testing {
namespace {

// An index no interface of the test machine has: the RIPng socket cannot be set up.
constexpr int NO_SUCH_INDEX = 99999;

// Describes an interface that passes every filter of initifs: up, multicast, IPv6 and not
// loopback. A test then spoils just the field it is about. With this index a physical name still
// gets a record, but its int_sock is -1.
netif::entry conf(const char* name, const char* subnet, int plen, int mtu = 1500) {
    netif::entry e;
    e.name = name;
    e.flags = netif::NETIF_UP | netif::NETIF_MULTICAST | netif::NETIF_IPV6;
    e.subnet = addr(subnet);
    e.prefix_length = plen;
    e.index = NO_SUCH_INDEX;
    e.mtu = mtu;
    return e;
}

class scan : public daemon_test {};

TEST_F(scan, PhysicalAndLogicalInterfaces) {
    sys_.ifs = {conf("net0", "fe80::", 64, 1000), conf("net0:1", "2001:db8:1::", 64)};
    EXPECT_TRUE(initifs());
    interface* phys = if_ifwithname("net0");
    interface* log = if_ifwithname("net0:1");
    ASSERT_NE(phys, nullptr);
    ASSERT_NE(log, nullptr);
    // The configured 1000 is below the IPv6 minimum, so gather_facts raises it to 1280.
    EXPECT_EQ(phys->int_mtu, 1280);
    EXPECT_EQ(log->int_ifbase, "net0");
    EXPECT_EQ(log->int_sock, -1);
    EXPECT_EQ(log->int_metric, 1);
    rt_entry* rt = rtlookup(addr("2001:db8:1::"), 64);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rt_state, RTS_CHANGED | RTS_INTERFACE);
    EXPECT_EQ(rt->rt_ifp, log);
    EXPECT_TRUE(sys_.routes.empty());  // interface routes stay out of the kernel
    // A second scan of the same configuration notes nothing.
    EXPECT_FALSE(initifs());
}

// The unit "0" is a number but below 1, and "x" is no digit, so unit_ok refuses both. add_record
// then fails and initifs returns at once, which is why the valid net1:1 behind it gets no record
// either.
TEST_F(scan, BadLogicalNamesStopTheScan) {
    for (const char* bad : {"net0:0", "net0:x"}) {
        SetUp();
        sys_.ifs = {conf(bad, "2001:db8:1::", 64), conf("net1:1", "2001:db8:2::", 64)};
        initifs();
        EXPECT_EQ(sys_.logs.back(),
                  std::string("initifs: interface name ") + bad + " could not be parsed");
        EXPECT_EQ(ifnet, nullptr);
    }
}

// refresh_record leaves the MTU out of its comparison and returns before copying it. A new MTU is
// stored only when something else, such as the metric or prefix, changes too.
TEST_F(scan, MtuChangeAloneIsNotNoticed) {
    sys_.ifs = {conf("net0", "fe80::", 64, 1500)};
    initifs();
    sys_.ifs[0].mtu = 9000;
    EXPECT_FALSE(initifs());
    EXPECT_EQ(if_ifwithname("net0")->int_mtu, 1500);
}

// The failed query skips the entry before its mark is cleared, so purge_vanished treats the
// interface as gone.
TEST_F(scan, FailedFlagQueryMeansVanished) {
    sys_.ifs = {conf("net0", "fe80::", 64), conf("net0:1", "2001:db8:1::", 64)};
    initifs();
    interface* log = if_ifwithname("net0:1");
    // A learned route through the same record, to show that the purge takes down more than the
    // interface route.
    rtadd(addr("2001:db8:9::"), addr("fe80::9"), 64, 2, 0, false, log);
    sys_.ifs[1].flags_error = ENXIO;
    EXPECT_TRUE(initifs());
    EXPECT_EQ(sys_.logs.back(), "initifs: ioctl (get interface flags): No such device or address");
    EXPECT_EQ(log->int_flags & IFF_UP_V, 0u);
    EXPECT_EQ(rtlookup(addr("2001:db8:9::"), 64)->rt_metric, 16);
    EXPECT_EQ(rtlookup(addr("2001:db8:1::"), 64)->rt_metric, 16);
}

// The scan finds the record again by name and reuses it, so ifp stays valid throughout. Going down
// and coming back count as one transition each.
TEST_F(scan, DownChangedAndBackAgain) {
    sys_.ifs = {conf("net0:1", "2001:db8:1::", 64)};
    initifs();
    interface* ifp = if_ifwithname("net0:1");
    sys_.ifs[0].flags &= ~netif::NETIF_UP;
    EXPECT_TRUE(initifs());
    EXPECT_EQ(ifp->int_transitions, 1);
    EXPECT_EQ(rtlookup(addr("2001:db8:1::"), 64)->rt_metric, 16);
    // Back with another prefix: a new interface route; the old one ages out.
    sys_.ifs[0] = conf("net0:1", "2001:db8:2::", 48);
    EXPECT_TRUE(initifs());
    EXPECT_EQ(ifp->int_transitions, 2);
    EXPECT_NE(ifp->int_flags & IFF_UP_V, 0u);
    ASSERT_NE(rtlookup(addr("2001:db8:2::"), 48), nullptr);
    EXPECT_EQ(rtlookup(addr("2001:db8:2::"), 48)->rt_state & RTS_INTERFACE, RTS_INTERFACE);
}

// The learned route lacks RTS_INTERFACE, so add_ifroute deletes it before adding its own, and the
// metric falls from 3 to 1.
TEST_F(scan, OwnPrefixReplacesALearnedRoute) {
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 3, 0, false, nullptr);
    sys_.ifs = {conf("net0:1", "2001:db8:1::", 64)};
    initifs();
    rt_entry* rt = rtlookup(addr("2001:db8:1::"), 64);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rt_metric, 1);
    EXPECT_NE(rt->rt_state & RTS_INTERFACE, 0u);
}

// For a point-to-point link the subnet and length given to conf are ignored: the route goes to the
// remote address with length 128, and the local address serves as its router.
TEST_F(scan, PointToPointRouteIsTheRemoteHost) {
    netif::entry e = conf("tun0:1", "::", 0);
    e.flags |= netif::NETIF_POINTOPOINT;
    e.addr = addr("2001:db8::1");
    e.dest = addr("2001:db8::2");
    sys_.ifs = {e};
    initifs();
    rt_entry* rt = rtlookup(addr("2001:db8::2"), 128);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(addr_text(rt->rt_router), "2001:db8::1");
    EXPECT_EQ(rt->rt_flags, RTF_UP_V | RTF_HOST_V);
}

// The first two entries are dropped silently by the filter. Only noidx reaches gather_facts, hence
// exactly one log line.
TEST_F(scan, SkipsWhatIsNotRipng) {
    netif::entry lo = conf("lo", "::1", 128);
    lo.flags |= netif::NETIF_LOOPBACK;
    netif::entry nomc = conf("sit0", "fe80::", 64);
    nomc.flags &= ~netif::NETIF_MULTICAST;
    netif::entry noidx = conf("net2", "fe80::", 64);
    noidx.index_error = ENODEV;
    sys_.ifs = {lo, nomc, noidx};
    EXPECT_FALSE(initifs());
    EXPECT_EQ(ifnet, nullptr);
    EXPECT_EQ(sys_.logs, (std::vector<std::string>{"initifs: ioctl (get index): No such device"}));
    sys_.list_error = EMFILE;
    EXPECT_FALSE(initifs());
    EXPECT_EQ(sys_.logs.back(), "initifs: ioctl (get interface numbers): Too many open files");
}

TEST_F(scan, DumpFormat) {
    netif::entry e = conf("tun0:1", "::", 0);
    e.flags |= netif::NETIF_POINTOPOINT;
    e.addr = addr("2001:db8::1");
    e.dest = addr("2001:db8::2");
    sys_.ifs = {conf("net0", "fe80::", 64), e};
    initifs();
    // Without flags the expected block is short: it ends after the transitions, with no address,
    // metric or MTU. It comes second because new records go to the head of the list.
    if_ifwithname("net0")->int_flags = 0;
    memory_trace out;
    if_dump_to(out.fp());
    EXPECT_EQ(out.text(),
              "interface tun0:1:\n\tflags  UP|POINTOPOINT\n\tpackets received 0\n"
              "\tpackets sent 0\n\ttransitions 0\n\tlocal 2001:db8::1\n\tremote 2001:db8::2\n"
              "\tmetric 1\n\tmtu 1500\n"
              "interface net0:\n\tflags  0\n\tpackets received 0\n\tpackets sent 0\n"
              "\ttransitions 0\n");
}

}  // namespace
}  // namespace vectord::testing
