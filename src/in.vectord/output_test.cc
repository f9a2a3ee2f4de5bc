// Tests of RIPng output: split horizon and poisoned reverse, packet size, the
// interfaces updates go over, and requests.
#include "in.vectord/testing/fake_system.h"

namespace vectord::testing {
namespace {

// Runs the output functions against a fake system that records every packet, then compares the
// decoded entries or raw octets. Each test adds interfaces and routes first, since supply reads
// both from global state. Within a test sys_.sent keeps growing, so its index follows the order of
// the calls.
class output : public daemon_test {
  protected:
    static std::vector<std::string> entries(const sent_packet& p) { return entries_of(p, true); }
};

TEST_F(output, SplitHorizonPoisonsOrOmits) {
    interface* a = add_if("net0", 5);
    interface* a1 = add_if("net0:1", -1);
    interface* b = add_if("net1", 6);
    // The tag is wider than 16 bits on purpose: 0x10007 is cut to its low half and goes out as 7.
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 3, 0x10007, false, a);
    rtadd(addr("2001:db8:2::"), addr("fe80::8"), 64, 4, 0, false, b);
    rtadd(addr("2001:db8:3::"), addr("2001:db8:3::"), 64, 1, 0, true, a1);
    supply(allrouters, a, 0, true);
    ASSERT_EQ(sys_.sent.size(), 1u);
    // The logical interface's route counts as learned over the physical one.
    EXPECT_EQ(entries(sys_.sent[0]),
              (std::vector<std::string>{"2001:db8:1::/64 16 tag 7", "2001:db8:2::/64 4 tag 0",
                                        "2001:db8:3::/64 16 tag 0"}));
    dopoison = 0;
    supply(allrouters, a, 0, true);
    EXPECT_EQ(entries(sys_.sent[1]), (std::vector<std::string>{"2001:db8:2::/64 4 tag 0"}));
    // Without split horizon every route has its real metric.
    supply(allrouters, a, 0, false);
    // dopoison is still 0 here, so this also shows that the setting has no effect unless split
    // horizon is asked for.
    EXPECT_EQ(entries(sys_.sent[2]).size(), 3u);
    // A purged route (now down) has no interface: not omitted even without poisoning.
    rtpurgeif(a);
    supply(allrouters, a, 0, true);
    // With dopoison at 0, the 16 is the metric stored in the route; the split horizon branch would
    // have left the entry out.
    EXPECT_EQ(entries(sys_.sent[3]),
              (std::vector<std::string>{"2001:db8:1::/64 16 tag 7", "2001:db8:2::/64 4 tag 0"}));
    // Octets 2 and 3 are the reserved header field, which must stay zero.
    EXPECT_EQ(sys_.sent[3].data[2], 0);
    EXPECT_EQ(sys_.sent[3].data[3], 0);
}

TEST_F(output, SkipsLinkLocalDefaultPrivateAndUnmaskedRoutes) {
    interface* a = add_if("net0", 5);
    interface* b = add_if("net1", 6);
    rtadd(addr("fe80::"), addr("fe80::"), 64, 1, 0, true, b);
    rtadd(addr("::"), addr("fe80::9"), 0, 2, 0, false, b);
    // Only the route's own RTS_PRIVATE bit counts in supply: 2001:db8:1::/64 is added later over
    // this same interface and is still expected in the packet.
    b->int_flags |= IFF_PRIVATE_V;
    rtadd(addr("2001:db8:9::"), addr("2001:db8:9::"), 64, 1, 0, true, b);
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 2, 0, false, b);
    rtadd(addr("2001:db8:2::"), addr("fe80::9"), 64, 2, 0, false, b);
    // Clearing the state removes RTS_CHANGED, so the mask passed below filters this route out; a
    // mask of 0 would let it through.
    rtlookup(addr("2001:db8:2::"), 64)->rt_state = 0;
    supply(allrouters, a, RTS_CHANGED, true);
    ASSERT_EQ(sys_.sent.size(), 1u);
    EXPECT_EQ(entries(sys_.sent[0]), (std::vector<std::string>{"2001:db8:1::/64 2 tag 0"}));
    // Nothing qualifies: nothing is sent.
    table_reset();
    supply(allrouters, a, 0, true);
    // The count stays at 1 because a buffer holding just the header is not sent.
    EXPECT_EQ(sys_.sent.size(), 1u);
}

TEST_F(output, SixtyOneEntriesFitAnMtuOf1280) {
    install = 0;
    interface* a = add_if("net0", 5, 1280);
    interface* b = add_if("net1", 6);
    // 130 routes split into 61, 61 and 8, which exercises both the send inside the table walk and
    // the one for the remainder. The hexadecimal index keeps the prefixes distinct.
    for (int i = 0; i < 130; ++i) {
        char p[64];
        std::snprintf(p, sizeof p, "2001:db8:%x::", i);
        rtadd(addr(p), addr("fe80::9"), 48, 2, 0, false, b);
    }
    supply(allrouters, a, 0, true);
    ASSERT_EQ(sys_.sent.size(), 3u);
    EXPECT_EQ(sys_.sent[0].data.size(), 4u + 61 * 20);
    EXPECT_EQ(sys_.sent[1].data.size(), 4u + 61 * 20);
    EXPECT_EQ(sys_.sent[2].data.size(), 4u + 8 * 20);
    EXPECT_EQ(a->int_opackets, 3);
}

TEST_F(output, SupplyAllChoosesInterfaces) {
    memory_trace trace;
    ftrace = trace.fp();
    tracing = OUTPUT_BIT;
    interface* up = add_if("up0", 10);
    interface* down = add_if("down0", 11);
    down->int_flags = 0;
    interface* nortexch = add_if("nrx0", 12);
    nortexch->int_flags |= IFF_NORTEXCH_V;
    add_if("nosock0", -1);
    interface* excluded = add_if("ex0", 13);
    interface* global = add_if("glob0", 14);
    global->int_addr = addr("2001:db8::");
    // Without an interface the route escapes split horizon, so every interface that passes the
    // checks would send a packet and a wrongly chosen one would show up in the count.
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 2, 0, false, nullptr);
    supplyall(allrouters, 0, excluded, true);
    ASSERT_EQ(sys_.sent.size(), 1u);
    EXPECT_EQ(sys_.sent[0].fd, up->int_sock);
    EXPECT_EQ(addr_text(sys_.sent[0].to.sin6_addr), "ff02::9");
    EXPECT_EQ(ntohs(sys_.sent[0].to.sin6_port), 521);
    // Just the no-route-exchange case is traced; the other interfaces are skipped silently.
    EXPECT_EQ(trace.text(),
              "Suppress sending RIPng response packet on nrx0 (no route exchange on "
              "interface)\n");
}

TEST_F(output, SolicitAllSendsAWholeTableRequest) {
    memory_trace trace;
    ftrace = trace.fp();
    tracing = OUTPUT_BIT;
    add_if("a0", 10);
    add_if("b0", 11)->int_flags |= IFF_NORTEXCH_V;
    add_if("c0:1", -1);
    solicitall(allrouters);
    ASSERT_EQ(sys_.sent.size(), 1u);
    // 24 octets are the 4-octet header and one 20-octet entry. Command and version come first, and
    // the metric is the last octet, 23.
    std::vector<unsigned char> want(24, 0);
    want[0] = 1;
    want[1] = 1;
    want[23] = 16;
    EXPECT_EQ(sys_.sent[0].data, want);
    EXPECT_EQ(trace.text(),
              "Suppress sending RIPng request packet on b0 (no route exchange on interface)\n");
}

TEST_F(output, FailedSendIsLoggedAndNotCounted) {
    interface* a = add_if("a0", 10);
    sys_.send_error = EHOSTUNREACH;
    solicitall(allrouters);
    EXPECT_EQ(a->int_opackets, 0);
    EXPECT_EQ(sys_.logs, (std::vector<std::string>{"sendpacket: sendto: No route to host"}));
    EXPECT_TRUE(sys_.waits.empty());
    // A send path that never takes the datagram: given up after a bounded wait.
    sys_.send_error = ENOBUFS;
    solicitall(allrouters);
    EXPECT_EQ(a->int_opackets, 0);
    EXPECT_EQ(sys_.logs.back(), "sendpacket: sendto: No buffer space available");
    EXPECT_EQ(sys_.waits.size(), 100u);
}

// Where the send path refuses a datagram for the moment, the output waits on that socket
// and sends it again: every datagram of the update goes out, in order.
TEST_F(output, RefusedSendWaitsAndSendsAgain) {
    interface* a = add_if("a0", 10, 1280);
    interface* b = add_if("b0", 11);
    for (int i = 0; i < 122; ++i) {
        in6_addr p = addr("2001:db8::");
        p.s6_addr[4] = static_cast<unsigned char>(i);
        rtadd(p, addr("fe80::9"), 40, 2, 0, false, b);
    }
    sys_.send_refusals = 3;
    supply(allrouters, a, 0, true);
    ASSERT_EQ(sys_.sent.size(), 2u);
    EXPECT_EQ(a->int_opackets, 2);
    EXPECT_EQ(sys_.logs, std::vector<std::string>{});
    EXPECT_EQ(sys_.waits, (std::vector<std::pair<int, int>>(3, {10, 10})));
    EXPECT_EQ(entries_of(sys_.sent[0]).size() + entries_of(sys_.sent[1]).size(), 122u);
}

// A big table goes out in paced bursts: 32 datagrams at once, then a pause before each
// further 32; a table of one burst is not held back at all.
TEST_F(output, BigUpdateIsPaced) {
    interface* a = add_if("a0", 10, 1500);
    interface* b = add_if("b0", 11);
    auto fill = [&](int routes) {
        table_reset();
        for (int i = 0; i < routes; ++i) {
            in6_addr p = addr("2001:db8::");
            p.s6_addr[4] = static_cast<unsigned char>(i >> 8);
            p.s6_addr[5] = static_cast<unsigned char>(i);
            rtadd(p, addr("fe80::9"), 48, 2, 0, false, b);
        }
    };
    fill(32 * 72);  // 72 entries a datagram at MTU 1500
    supply(allrouters, a, 0, true);
    EXPECT_EQ(sys_.sent.size(), 32u);
    EXPECT_TRUE(sys_.pauses.empty());
    sys_.sent.clear();
    fill(100 * 72 + 1);
    supply(allrouters, a, 0, true);
    EXPECT_EQ(sys_.sent.size(), 101u);
    using pause = std::pair<std::size_t, int>;
    EXPECT_EQ(sys_.pauses, (std::vector<pause>{{32, 32}, {64, 32}, {96, 32}}));
}

}  // namespace
}  // namespace vectord::testing
