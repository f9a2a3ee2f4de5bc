// Tests of the route table: masking, hashing, walk order, the operations and their
// kernel commands, and the dump.
#include <unistd.h>

#include "in.vectord/testing/fake_system.h"

namespace vectord::testing {
namespace {

// Drives the table operations directly and compares the resulting entries, walk order, log lines
// and kernel commands. The fake system sys_ stands in for the kernel: routes records the commands
// written, logs holds the error lines, and route_errors scripts the outcome of coming writes in
// order. Several cases clear routes just before the step under test, so that only its own commands
// are counted. The last cases go below the table and check the bytes and the return value of
// rtcmd.
class table : public daemon_test {};

// Both ends are covered, and both mask shapes: /48 falls on a byte edge, while /36 keeps 4 bits
// (ffff becomes f000) and /63 keeps 7 in its last byte (ffff becomes fffe).
TEST_F(table, MasksPrefixesToTheirLength) {
    struct {
        const char* in;
        int len;
        const char* out;
    } cases[] = {
        {"2001:db8:ffff:ffff::1", 0, "::"},
        {"2001:db8:ffff:ffff::1", 36, "2001:db8:f000::"},
        {"2001:db8:ffff:ffff::1", 48, "2001:db8:ffff::"},
        {"2001:db8:ffff:ffff::1", 63, "2001:db8:ffff:fffe::"},
        {"2001:db8:ffff:ffff::1", 128, "2001:db8:ffff:ffff::1"},
    };
    for (const auto& c : cases) {
        in6_addr r;
        rtcreate_prefix(addr(c.in), r, c.len);
        EXPECT_EQ(addr_text(r), c.out) << c.in << "/" << c.len;
    }
}

// Length decides how many bytes count: 0 takes none, 8 takes one, 9 rounds up to two and 32 takes
// four.
TEST_F(table, HashIsTheXorOfThePrefixBytes) {
    EXPECT_EQ(rthash(addr("2001:db8::"), 0), 0u);
    EXPECT_EQ(rthash(addr("2001:db8::"), 8), 0x20u);
    EXPECT_EQ(rthash(addr("2001:db8::"), 9), 0x20u ^ 0x01u);
    EXPECT_EQ(rthash(addr("2001:db8::"), 32), 0x20u ^ 0x01u ^ 0x0du ^ 0xb8u);
}

TEST_F(table, PrefixesSharingABucketAreStillTold) {
    // 0x21 and 0x01 differ by 32: the same bucket of the /8 slot.
    rtadd(addr("2100::"), addr("fe80::1"), 8, 3, 0, false, nullptr);
    rtadd(addr("0100::"), addr("fe80::1"), 8, 4, 0, false, nullptr);
    ASSERT_NE(rtlookup(addr("2100::"), 8), nullptr);
    ASSERT_NE(rtlookup(addr("0100::"), 8), nullptr);
    EXPECT_EQ(rtlookup(addr("2100::"), 8)->rt_metric, 3);
    EXPECT_EQ(rtlookup(addr("0100::"), 8)->rt_metric, 4);
    // 4100:: would share the bucket too (0x41 modulo 32 is 1), so only the full address tells it
    // apart. The /16 lookup ends earlier, at a slot with no bucket array.
    EXPECT_EQ(rtlookup(addr("4100::"), 8), nullptr);
    EXPECT_EQ(rtlookup(addr("2100::"), 16), nullptr);
    // Newest first within the bucket.
    EXPECT_EQ(table_lines(), (std::vector<std::string>{"100::/8 4", "2100::/8 3"}));
}

// The /128 is added second and the default route third, yet they must come first and last. Turning
// install off keeps rtcmd out of it, since these routes have no interface.
TEST_F(table, WalkRunsLongPrefixesFirstThenBuckets) {
    install = 0;
    rtadd(addr("2001:db8:1::"), addr("fe80::1"), 48, 1, 0, false, nullptr);
    rtadd(addr("2001:db8::1"), addr("fe80::1"), 128, 1, 0, false, nullptr);
    rtadd(addr("::"), addr("fe80::1"), 0, 1, 0, false, nullptr);
    rtadd(addr("2001:db8:2::"), addr("fe80::1"), 48, 1, 0, false, nullptr);
    // Buckets of /48: 0x20^0x01^0x0d^0xb8^0x00^0x01 = 0x95 -> 21, ...^0x02 = 0x96 -> 22.
    EXPECT_EQ(table_lines(), (std::vector<std::string>{"2001:db8::1/128 1", "2001:db8:1::/48 1",
                                                       "2001:db8:2::/48 1", "::/0 1"}));
}

TEST_F(table, AddSetsFlagsStateAndWritesTheKernelRoute) {
    interface* ifp = add_if("net0", 5);
    rtadd(addr("2001:db8::1"), addr("fe80::1"), 128, 2, 0x12345, false, ifp);
    rt_entry* rt = rtlookup(addr("2001:db8::1"), 128);
    ASSERT_NE(rt, nullptr);
    // HOST comes from the length 128, GATEWAY from the route not being an interface route.
    EXPECT_EQ(rt->rt_flags, RTF_UP_V | RTF_GATEWAY_V | RTF_HOST_V);
    EXPECT_EQ(rt->rt_state, RTS_CHANGED);
    EXPECT_EQ(rt->rt_tag, 0x12345);
    ASSERT_EQ(sys_.routes.size(), 1u);
    EXPECT_EQ(sys_.routes[0].type, route::RTM_ADD_CMD);
    EXPECT_EQ(sys_.routes[0].prefix_length, 128);
    EXPECT_EQ(addr_text(sys_.routes[0].gateway), "fe80::1");

    // A point-to-point interface route: UP|HOST, never written to the kernel.
    rtadd(addr("2001:db8::2"), addr("2001:db8::3"), 128, 1, 0, true, ifp);
    rt = rtlookup(addr("2001:db8::2"), 128);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rt_flags, RTF_UP_V | RTF_HOST_V);
    EXPECT_EQ(rt->rt_state, RTS_CHANGED | RTS_INTERFACE);
    // Still the one command from before: rtadd returns ahead of rtcmd for interface routes.
    EXPECT_EQ(sys_.routes.size(), 1u);
}

// Metric 16 is refused before the bucket array is made, so even the /64 slot stays null; 15 would
// still be added.
TEST_F(table, AddOfUnreachableMetricDoesNothing) {
    rtadd(addr("2001:db8::"), addr("fe80::1"), 64, 16, 0, false, nullptr);
    EXPECT_TRUE(table_lines().empty());
    EXPECT_TRUE(sys_.routes.empty());
    EXPECT_EQ(net_hashes[64], nullptr);
}

// Each block sets up one outcome for the next write. Only ENETUNREACH takes the entry out again;
// after the other failures it stays in the table.
TEST_F(table, AddFailuresFromTheKernel) {
    interface* ifp = add_if("net0", 5);
    // Already there: silent, the entry stays.
    sys_.route_errors = {EEXIST};
    rtadd(addr("2001:db8:1::"), addr("fe80::1"), 64, 2, 0, false, ifp);
    EXPECT_NE(rtlookup(addr("2001:db8:1::"), 64), nullptr);
    EXPECT_TRUE(sys_.logs.empty());
    // Another error: logged with the route, the entry stays.
    sys_.route_errors = {EPERM};
    rtadd(addr("2001:db8:2::"), addr("fe80::1"), 64, 2, 0, false, ifp);
    EXPECT_NE(rtlookup(addr("2001:db8:2::"), 64), nullptr);
    EXPECT_EQ(sys_.logs,
              (std::vector<std::string>{"rtadd: RTM_ADD: Operation not permitted",
                                        "\tdst 2001:db8:2:: gw fe80::1 if net0 metric 2"}));
    // Network unreachable: logged, and the entry is removed again.
    sys_.logs.clear();
    sys_.route_errors = {ENETUNREACH};
    rtadd(addr("2001:db8:3::"), addr("fe80::1"), 64, 2, 0, false, ifp);
    EXPECT_EQ(rtlookup(addr("2001:db8:3::"), 64), nullptr);
    EXPECT_EQ(sys_.logs.size(), 2u);
    // No interface: no index, nothing written, logged as a failure.
    sys_.logs.clear();
    // A null interface gives an empty name, which has no index, so rtcmd sets ENXIO; the logged
    // text is that error's.
    rtadd(addr("2001:db8:4::"), addr("fe80::1"), 64, 2, 0, false, nullptr);
    EXPECT_EQ(sys_.logs.front(), "rtadd: RTM_ADD: No such device or address");
    // A short write logs the route line after the routing socket's own message.
    sys_.route_errors = {-(100 + 1)};
    // The negative entry -(n + 1) makes the fake report n bytes written, here 100 of 424.
    add_if("net1", 6);
    rtadd(addr("2001:db8:5::"), addr("fe80::1"), 64, 2, 0, false, ifnet);
    EXPECT_EQ(sys_.logs.back(), "\tdst 2001:db8:5:: gw fe80::1 if net1 metric 2");
}

// Three paths through rtchange: a new router while the route is up sends an add and then a delete,
// a new metric alone sends nothing, and a new router after rtdown sends just the add.
TEST_F(table, ChangeToANewRouterAddsBeforeDeleting) {
    interface* a = add_if("net0", 5);
    rtadd(addr("2001:db8::"), addr("fe80::1"), 64, 3, 0, false, a);
    rt_entry* rt = rtlookup(addr("2001:db8::"), 64);
    sys_.routes.clear();
    rtchange(rt, addr("fe80::2"), 2, a);
    ASSERT_EQ(sys_.routes.size(), 2u);
    EXPECT_EQ(sys_.routes[0].type, route::RTM_ADD_CMD);
    EXPECT_EQ(addr_text(sys_.routes[0].gateway), "fe80::2");
    EXPECT_EQ(sys_.routes[1].type, route::RTM_DELETE_CMD);
    // The delete names the old router, which shows that it is built from the copy taken before the
    // entry changed.
    EXPECT_EQ(addr_text(sys_.routes[1].gateway), "fe80::1");
    EXPECT_EQ(rt->rt_metric, 2);

    // Only the metric: the kernel is left alone.
    sys_.routes.clear();
    rtchange(rt, addr("fe80::2"), 5, a);
    EXPECT_TRUE(sys_.routes.empty());
    EXPECT_EQ(rt->rt_metric, 5);

    // A down route coming back through another router: only an add.
    rtdown(rt);
    sys_.routes.clear();
    rtchange(rt, addr("fe80::3"), 4, a);
    ASSERT_EQ(sys_.routes.size(), 1u);
    EXPECT_EQ(sys_.routes[0].type, route::RTM_ADD_CMD);
    EXPECT_EQ(addr_text(sys_.routes[0].gateway), "fe80::3");
    EXPECT_EQ(rt->rt_timer, 0);
}

// The errors are used in turn: EPERM for the add, ESRCH for the delete. A failed add does not stop
// the delete, and both log the same change line.
TEST_F(table, ChangeFailuresLogTheChangeLine) {
    interface* a = add_if("net0", 5);
    interface* b = add_if("net1", 6);
    rtadd(addr("2001:db8::"), addr("fe80::1"), 64, 3, 0, false, a);
    rt_entry* rt = rtlookup(addr("2001:db8::"), 64);
    sys_.route_errors = {EPERM, ESRCH};
    rtchange(rt, addr("fe80::2"), 2, b);
    EXPECT_EQ(sys_.logs,
              (std::vector<std::string>{
                  "rtchange: RTM_ADD: Operation not permitted",
                  "\tdst 2001:db8:: from gw fe80::1 if net0 to gw fe80::2 if net1 metric 2",
                  "rtchange: RTM_DELETE: No such process",
                  "\tdst 2001:db8:: from gw fe80::1 if net0 to gw fe80::2 if net1 metric 2"}));
}

// Metric 2 is not 0, so the entry stops being an interface route: RTS_INTERFACE goes and GATEWAY
// is set.
TEST_F(table, ChangeOfAnInterfaceRouteByANeighbour) {
    interface* a = add_if("net0", 5);
    rtadd(addr("2001:db8::"), addr("2001:db8::"), 64, 1, 0, true, a);
    rt_entry* rt = rtlookup(addr("2001:db8::"), 64);
    rtchange(rt, addr("fe80::9"), 2, a);
    EXPECT_EQ(rt->rt_state & RTS_INTERFACE, 0u);
    EXPECT_NE(rt->rt_flags & RTF_GATEWAY_V, 0u);
    ASSERT_FALSE(sys_.logs.empty());
    EXPECT_EQ(sys_.logs[0], "rtchange: changing route from interface net0 (timed out)");
}

TEST_F(table, DownDeletesOnceThenOnlyRaisesTheTimer) {
    interface* a = add_if("net0", 5);
    rtadd(addr("2001:db8::"), addr("fe80::1"), 64, 3, 0, false, a);
    rt_entry* rt = rtlookup(addr("2001:db8::"), 64);
    // Clears the CHANGED bit left by rtadd, so that the check below proves rtdown set it.
    rt->rt_state = 0;
    sys_.routes.clear();
    rtdown(rt);
    EXPECT_EQ(rt->rt_metric, 16);
    EXPECT_EQ(rt->rt_timer, 180);
    EXPECT_EQ(rt->rt_state, RTS_CHANGED);
    ASSERT_EQ(sys_.routes.size(), 1u);
    EXPECT_EQ(sys_.routes[0].type, route::RTM_DELETE_CMD);
    // Below 180 the timer is raised, above it is left alone. No second delete is written, because
    // the metric is already 16.
    rt->rt_timer = 10;
    rtdown(rt);
    EXPECT_EQ(rt->rt_timer, 180);
    EXPECT_EQ(sys_.routes.size(), 1u);
    rt->rt_timer = 250;
    rtdown(rt);
    EXPECT_EQ(rt->rt_timer, 250);
}

TEST_F(table, PurgeTakesRoutesDownAndForgetsTheInterface) {
    interface* a = add_if("net0", 5);
    interface* b = add_if("net1", 6);
    rtadd(addr("2001:db8:1::"), addr("2001:db8:1::"), 64, 1, 0, true, a);
    rtadd(addr("2001:db8:2::"), addr("fe80::1"), 64, 2, 0, false, a);
    rtadd(addr("2001:db8:3::"), addr("fe80::1"), 64, 2, 0, false, b);
    sys_.routes.clear();
    rtpurgeif(a);
    rt_entry* r1 = rtlookup(addr("2001:db8:1::"), 64);
    rt_entry* r2 = rtlookup(addr("2001:db8:2::"), 64);
    rt_entry* r3 = rtlookup(addr("2001:db8:3::"), 64);
    EXPECT_EQ(r1->rt_metric, 16);
    // Purged entries stay in the table, so they must not keep a pointer to the interface.
    EXPECT_EQ(r1->rt_ifp, nullptr);
    EXPECT_EQ(r1->rt_state & RTS_INTERFACE, 0u);
    EXPECT_EQ(r2->rt_metric, 16);
    EXPECT_EQ(r3->rt_metric, 2);
    // Only the learned route was in the kernel.
    ASSERT_EQ(sys_.routes.size(), 1u);
    EXPECT_EQ(sys_.routes[0].type, route::RTM_DELETE_CMD);
}

// The interface route is skipped and keeps 100, the learned one restarts at 0, and the down one
// stays at metric 16 with the 180 that rtdown gave it. No command is expected: the live route did
// not move, and the down one was already deleted.
TEST_F(table, ChangeAllRefreshesLearnedRoutesOnly) {
    interface* a = add_if("net0", 5);
    rtadd(addr("2001:db8:1::"), addr("2001:db8:1::"), 64, 1, 0, true, a);
    rtadd(addr("2001:db8:2::"), addr("fe80::1"), 64, 2, 0, false, a);
    rtadd(addr("2001:db8:3::"), addr("fe80::1"), 64, 2, 0, false, a);
    rt_walk([](rt_entry* rt) { rt->rt_timer = 100; });
    rtdown(rtlookup(addr("2001:db8:3::"), 64));
    sys_.routes.clear();
    rtchangeall();
    EXPECT_EQ(rtlookup(addr("2001:db8:1::"), 64)->rt_timer, 100);
    EXPECT_EQ(rtlookup(addr("2001:db8:2::"), 64)->rt_timer, 0);
    EXPECT_EQ(rtlookup(addr("2001:db8:3::"), 64)->rt_metric, 16);
    EXPECT_EQ(rtlookup(addr("2001:db8:3::"), 64)->rt_timer, 180);
    EXPECT_TRUE(sys_.routes.empty());
}

// With install off, the add, the change of router and the delete still work on the table, which
// ends empty.
TEST_F(table, NothingReachesTheKernelWithoutInstall) {
    install = 0;
    interface* a = add_if("net0", 5);
    rtadd(addr("2001:db8::"), addr("fe80::1"), 64, 3, 0, false, a);
    rt_entry* rt = rtlookup(addr("2001:db8::"), 64);
    rtchange(rt, addr("fe80::2"), 2, a);
    rtdelete(rt);
    EXPECT_TRUE(sys_.routes.empty());
    EXPECT_TRUE(table_lines().empty());
}

// Buckets set the order of the /64 lines: 2001:db8:7:: hashes to 0x94 ^ 0x07 = 0x93, bucket 19,
// ahead of 0x95 (21) and 0x96 (22), although it was added last.
TEST_F(table, DumpFormat) {
    interface* a = add_if("net0", 5);
    rtadd(addr("2001:db8:1::"), addr("2001:db8:1::"), 64, 1, 0, true, a);
    rtadd(addr("2001:db8:2::"), addr("fe80::1"), 64, 2, 0, false, a);
    rt_entry* r2 = rtlookup(addr("2001:db8:2::"), 64);
    r2->rt_timer = 42;
    rtadd(addr("2001:db8::5"), addr("fe80::1"), 128, 3, 0, false, nullptr);
    rt_entry* r3 = rtlookup(addr("2001:db8::5"), 128);
    r3->rt_state = 0;
    // HOST alone is not printed, as flags appear only when UP or GATEWAY is set; the line ends at
    // "state 0".
    r3->rt_flags = RTF_HOST_V;
    // Set after the first interface route was added: rtadd reads the flag at that moment, so only
    // the route added next shows PRIVATE.
    a->int_flags |= IFF_PRIVATE_V;
    rtadd(addr("2001:db8:7::"), addr("2001:db8:7::"), 64, 1, 0, true, a);
    memory_trace out;
    rtdump_to(out.fp());
    EXPECT_EQ(out.text(),
              "prefix 2001:db8::5/128 via fe80::1 metric 3 timer 0 state 0\n"
              "prefix 2001:db8:7::/64 via 2001:db8:7:: metric 1 timer 0 if net0 state "
              "INTERFACE|CHANGED|PRIVATE UP\n"
              "prefix 2001:db8:1::/64 via 2001:db8:1:: metric 1 timer 0 if net0 state "
              "INTERFACE|CHANGED UP\n"
              "prefix 2001:db8:2::/64 via fe80::1 metric 2 timer 42 if net0 state CHANGED "
              "UP|GATEWAY\n");
}

TEST_F(table, ActionTraces) {
    memory_trace out;
    ftrace = out.fp();
    tracing = ACTION_BIT;
    interface* a = add_if("", 5);
    rtadd(addr("2001:db8::"), addr("fe80::1"), 64, 3, 0, false, a);
    // Router and interface are the same, but a new metric is still a change and gives the FROM and
    // TO pair, traced before and after the entry is altered.
    rtchange(rtlookup(addr("2001:db8::"), 64), addr("fe80::1"), 4, a);
    std::string t = out.text();
    // "Mon dd hh:mm:ss " then the action.
    ASSERT_GT(t.size(), 16u);
    EXPECT_EQ(t[3], ' ');
    EXPECT_EQ(t[9], ':');
    // The stamp takes 15 characters, so the rest begins with a space; the two later lines are
    // expected to carry the first line's stamp.
    EXPECT_EQ(t.substr(15),
              " ADD prefix 2001:db8::/64 via fe80::1 metric 3 if (noname) state "
              "CHANGED UP|GATEWAY\n" +
                  t.substr(0, 15) +
                  " CHANGE FROM prefix 2001:db8::/64 via fe80::1 metric 3 if "
                  "(noname) state CHANGED UP|GATEWAY\n" +
                  t.substr(0, 15) +
                  " CHANGE TO prefix 2001:db8::/64 via fe80::1 metric 4 if "
                  "(noname) state CHANGED UP|GATEWAY\n");
}

TEST_F(table, RtcmdWritesTheWholeMessage) {
    rtsock_prepare(0x01020304);
    interface* a = add_if("net0", 5);
    (void)a;
    rtcmd(RTCMD_ADD, addr("2001:db8:1::"), addr("fe80::1"), 61, "net0", 7);
    // Checked again byte by byte: build the expected image from offsets alone.
    std::vector<unsigned char> expect(424, 0);
    auto put16 = [&](std::size_t off, std::uint16_t v) { std::memcpy(&expect[off], &v, 2); };
    auto put32 = [&](std::size_t off, std::uint32_t v) { std::memcpy(&expect[off], &v, 4); };
    auto put_in6 = [&](std::size_t off, const char* a6) {
        put16(off, AF_INET6);
        in6_addr x = addr(a6);
        std::memcpy(&expect[off + 8], &x, 16);
    };
    put16(0, 424);
    expect[2] = 3;
    expect[3] = 2;  // the second command: a delete
    put32(8, 3);
    put32(12, 23);
    put32(16, 0x01020304);
    put32(20, 2);
    put_in6(76, "2001:db8:2::");
    put_in6(108, "fe80::2");
    put_in6(140, "ffff:ffff:ffff:fff8::");
    put16(172, 18);
    put16(174, 7);

    struct capture : fake_system {
        int route_write(const void* msg, std::size_t len, std::size_t& written) override {
            auto* p = static_cast<const unsigned char*>(msg);
            bytes.assign(p, p + len);
            written = len;
            return 0;
        }
        std::vector<unsigned char> bytes;
    } cap;
    set_sys(&cap);
    EXPECT_EQ(rtcmd(RTCMD_DELETE, addr("2001:db8:2::"), addr("fe80::2"), 61, "net0", 3), 424);
    EXPECT_EQ(cap.bytes, expect);
    // No such interface: nothing written.
    cap.bytes.clear();
    errno = 0;
    EXPECT_EQ(rtcmd(RTCMD_ADD, addr("2001:db8:2::"), addr("fe80::2"), 61, "gone", 3), -1);
    EXPECT_TRUE(cap.bytes.empty());
    set_sys(&sys_);
}

TEST_F(table, RtcmdLogsAShortWrite) {
    // Scripts a write of 10 bytes. rtcmd passes the short count on rather than turning it into an
    // error, and log_error drops the newline that ends its message.
    sys_.route_errors = {-(10 + 1)};
    EXPECT_EQ(rtcmd(RTCMD_ADD, addr("2001:db8::"), addr("fe80::2"), 64, "net0", 3), 10);
    EXPECT_EQ(sys_.logs,
              (std::vector<std::string>{"rtcmd: write to routing socket got only 10 for rlen"}));
}

}  // namespace
}  // namespace vectord::testing
