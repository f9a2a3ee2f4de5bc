// Tests of RIPng input: the checks on crafted datagrams, requests, next hops and the
// response decision table.
#include "in.vectord/testing/fake_system.h"

namespace vectord::testing {
namespace {

// Drives rip_input with datagrams written straight into the packet buffer, so no socket is
// involved. put_message builds a message from entry_spec rows, source makes the sender's address,
// and the input fixture supplies an interface and a trace kept in memory. The tests then compare
// the routing table, the packets sent through the fake system and the trace text. The interface
// adds a metric of 1, so an offer of 1 is expected in the table as 2.
struct entry_spec {
    const char* prefix;
    int plen;
    int metric;
    int tag = 0;
};

sockaddr_in6 source(const char* a, int port = 521) {
    sockaddr_in6 s{};
    s.sin6_family = AF_INET6;
    s.sin6_port = htons(static_cast<std::uint16_t>(port));
    s.sin6_addr = addr(a);
    return s;
}

// Puts a message into the packet buffer; returns its length.
int put_message(int cmd, const std::vector<entry_spec>& entries, int version = 1,
                int trailing = 0) {
    // Clearing the whole buffer sets the reserved octets to 0 and removes what an earlier message
    // or answer left there.
    std::memset(packet, 0, PACKET_SIZE);
    packet[0] = static_cast<unsigned char>(cmd);
    packet[1] = static_cast<unsigned char>(version);
    std::size_t off = 4;
    for (const auto& e : entries) {
        rip6_entry r{};
        r.rip6_prefix = addr(e.prefix);
        r.rip6_route_tag = htons(static_cast<std::uint16_t>(e.tag));
        r.rip6_prefix_length = static_cast<std::uint8_t>(e.plen);
        r.rip6_metric = static_cast<std::uint8_t>(e.metric);
        std::memcpy(packet + off, &r, sizeof r);
        off += sizeof r;
    }
    // Trailing octets are counted but not written; they are zeros from the memset.
    return static_cast<int>(off) + trailing;
}

class input : public daemon_test {
  protected:
    // The base set-up comes first, then the trace is turned on. Input tracing needs both ftrace
    // and INPUT_BIT; with either missing, the message checks would find no text.
    void SetUp() override {
        daemon_test::SetUp();
        ifp = add_if("net0", 5);
        ftrace = trace.fp();
        tracing = INPUT_BIT;
    }
    interface* ifp = nullptr;
    memory_trace trace;
};

// Each row breaks one of the three checks on a response's origin and meets the other two, so the
// message shows which check refused it. The entry itself is good, so the empty table is due to
// those checks alone.
TEST_F(input, ResponsesFromTheWrongPlaceAreDroppedUncounted) {
    struct {
        unsigned hop;
        const char* src;
        int port;
        const char* message;
    } cases[] = {
        {254, "fe80::1", 521, "Bad hop count 254 in response from fe80::1\n"},
        {255, "fe80::1", 520, "Bad source port 520 in response from fe80::1\n"},
        {255, "2001:db8::1", 521,
         "Bad source address (not link-local) in response from 2001:db8::1\n"},
    };
    for (const auto& c : cases) {
        int len = put_message(2, {{"2001:db8:1::", 64, 1}});
        // The trace grows through the loop; comparing only the text past its old end isolates this
        // row's message.
        std::string before = trace.text();
        rip_input(source(c.src, c.port), len, c.hop, ifp);
        EXPECT_EQ(trace.text().substr(before.size()), c.message);
        EXPECT_EQ(ifp->int_ipackets, 0);
    }
    EXPECT_TRUE(table_lines().empty());
}

// The good entry comes last, so it is learned only if the ones before it are skipped without
// ending the loop. The 7 trailing octets bring no message here, unlike those of a request.
TEST_F(input, BadEntriesAreSkippedGoodOnesKept) {
    int len = put_message(2,
                          {{"2001:db8:1::", 64, 0},
                           {"2001:db8:2::", 64, 17},
                           {"2001:db8:3::", 129, 1},
                           {"fe80::", 64, 1},
                           {"ff02::", 16, 1},
                           {"2001:db8:4::", 64, 16},
                           {"2001:db8:5::", 64, 1}},
                          1, 7);
    rip_input(source("fe80::1"), len, 255, ifp);
    EXPECT_EQ(trace.text(),
              "Bad metric 0 in response from fe80::1\n"
              "Bad metric 17 in response from fe80::1\n"
              "Bad prefix length 129 in response from fe80::1\n"
              "Bad prefix fe80:: in response from fe80::1\n"
              "Bad prefix ff02:: in response from fe80::1\n");
    // Metric 16 for an unknown prefix is ignored; the good one gains the interface metric.
    EXPECT_EQ(table_lines(), (std::vector<std::string>{"2001:db8:5::/64 2"}));
    EXPECT_EQ(ifp->int_ipackets, 1);
}

// A wrong version or command drops the message, while a non-zero reserved octet is only traced and
// the route is still learned.
TEST_F(input, HeaderChecks) {
    int len = put_message(2, {{"2001:db8:1::", 64, 1}}, 2);
    rip_input(source("fe80::1"), len, 255, ifp);
    len = put_message(3, {{"2001:db8:1::", 64, 1}});
    rip_input(source("fe80::1"), len, 255, ifp);
    len = put_message(2, {{"2001:db8:1::", 64, 1}});
    // Octet 3 is the second reserved octet. It is set after put_message, which clears the buffer.
    packet[3] = 1;
    rip_input(source("fe80::1"), len, 255, ifp);
    EXPECT_EQ(trace.text(),
              "Bad version number 2 in packet from fe80::1\n"
              "Bad command 3 in packet from fe80::1\n"
              "Non-zero reserved octets found in packet from fe80::1\n");
    EXPECT_EQ(table_lines(), (std::vector<std::string>{"2001:db8:1::/64 2"}));
    // Shorter than a header: nothing happens.
    rip_input(source("fe80::1"), 3, 255, ifp);
    rip_input(source("fe80::1"), 0, 255, ifp);
    // Only the third message got as far as being counted; the two short ones add nothing.
    EXPECT_EQ(ifp->int_ipackets, 1);
}

// The message is one that would otherwise be learned, so the flag alone accounts for the empty
// table.
TEST_F(input, NoRouteExchangeInterfaceIgnoresEverything) {
    ifp->int_flags |= IFF_NORTEXCH_V;
    int len = put_message(2, {{"2001:db8:1::", 64, 1}});
    rip_input(source("fe80::1"), len, 255, ifp);
    EXPECT_EQ(trace.text(),
              "Ignore received RIPng packet on net0 (no route exchange on interface)\n");
    EXPECT_TRUE(table_lines().empty());
}

// Each next-hop entry (metric 255) is followed by a route that shows the gateway in force. The own
// address comes after the valid fe80::2, and the zero address after fe80::3, so keeping the
// previous next hop instead of returning to the sender would show.
TEST_F(input, NextHops) {
    sys_.own = {"fe80::aa"};
    int len = put_message(2, {{"fe80::2", 0, 255},
                              {"2001:db8:1::", 64, 1},
                              {"fe80::aa", 0, 255},
                              {"2001:db8:2::", 64, 1},
                              {"2001:db8::9", 0, 255},
                              {"2001:db8:3::", 64, 1},
                              {"fe80::3", 0, 255},
                              {"2001:db8:4::", 64, 1},
                              {"::", 0, 255},
                              {"2001:db8:5::", 64, 1}});
    rip_input(source("fe80::1"), len, 255, ifp);
    auto router = [](const char* p) { return addr_text(rtlookup(addr(p), 64)->rt_router); };
    EXPECT_EQ(router("2001:db8:1::"), "fe80::2");
    EXPECT_EQ(router("2001:db8:2::"), "fe80::1");
    EXPECT_EQ(router("2001:db8:3::"), "fe80::1");
    EXPECT_EQ(router("2001:db8:4::"), "fe80::3");
    EXPECT_EQ(router("2001:db8:5::"), "fe80::1");
    EXPECT_EQ(trace.text(),
              "Bad next hop fe80::aa is self in response from fe80::1\n"
              "Bad next hop 2001:db8::9 in response from fe80::1\n");
}

// The first route needs no query and is kept with metric 1 + 1 = 2. The query for the next hop
// then fails, so the third entry is not reached.
TEST_F(input, FailedOwnAddressQueryAbandonsThePacket) {
    sys_.own_error = EIO;
    int len =
        put_message(2, {{"2001:db8:1::", 64, 1}, {"fe80::2", 0, 255}, {"2001:db8:2::", 64, 1}});
    rip_input(source("fe80::1"), len, 255, ifp);
    EXPECT_EQ(table_lines(), (std::vector<std::string>{"2001:db8:1::/64 2"}));
    EXPECT_EQ(sys_.logs.back(), "rip_input: ioctl (verify my address): Input/output error");
}

// The packet is counted because the origin checks come before the look at supplier.
TEST_F(input, NonSupplierCountsButLearnsNothing) {
    supplier = 0;
    int len = put_message(2, {{"2001:db8:1::", 64, 1}});
    rip_input(source("fe80::1"), len, 255, ifp);
    EXPECT_EQ(ifp->int_ipackets, 1);
    EXPECT_TRUE(table_lines().empty());
}

// The decision table: an existing route (router, metric, timer, same interface?) meets
// an entry from fe80::1 with a metric (before the interface metric of 1 is added).
struct decision_case {
    const char* name;
    bool exists;
    const char* router;
    // A metric of 16 stands for a route that is already down.
    int metric, timer;
    bool other_if;
    int offered;
    // Null when no route is expected; want_metric and want_timer are then not looked at.
    const char* want_router;
    int want_metric;
    int want_timer;
};

class decisions : public input, public ::testing::WithParamInterface<decision_case> {};

// Sets up the row's route if it has one, sends a single entry from fe80::1 on net0 and checks the
// router, metric and timer that result. net1 carries the old route only when other_if is set.
TEST_P(decisions, Decide) {
    const auto& c = GetParam();
    interface* other = add_if("net1", 6);
    if (c.exists) {
        // A route that must start unreachable is added with metric 1 and then taken down with
        // rtdown, the table's own way of doing it.
        rtadd(addr("2001:db8:1::"), addr(c.router), 64, c.metric < 16 ? c.metric : 1, 0, false,
              c.other_if ? other : ifp);
        rt_entry* rt = rtlookup(addr("2001:db8:1::"), 64);
        if (c.metric >= 16) rtdown(rt);
        // Set last, so the row's age holds whatever rtadd and rtdown leave in the timer.
        rt->rt_timer = c.timer;
    }
    int len = put_message(2, {{"2001:db8:1::", 64, c.offered}});
    rip_input(source("fe80::1"), len, 255, ifp);
    rt_entry* rt = rtlookup(addr("2001:db8:1::"), 64);
    if (c.want_router == nullptr) {
        EXPECT_EQ(rt, nullptr);
        return;
    }
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(addr_text(rt->rt_router), c.want_router);
    EXPECT_EQ(rt->rt_metric, c.want_metric);
    EXPECT_EQ(rt->rt_timer, c.want_timer);
}

// Offers rise by 1 before they are compared. In SameRouterNewMetric 5 becomes 6, worse than 3 but
// accepted from the current router. In DownStaysDown 15 becomes 16, as unreachable as the route it
// meets, so timer 200 stays. OtherRouterSameFresh and OtherRouterSameStale, at 90 and 91, sit on
// either side of the age limit for an equal metric.
INSTANTIATE_TEST_SUITE_P(
    input, decisions,
    ::testing::Values(
        decision_case{"NewUnreachableIgnored", false, "", 0, 0, false, 16, nullptr, 0, 0},
        decision_case{"NewReachableAdded", false, "", 0, 0, false, 3, "fe80::1", 4, 0},
        decision_case{"DownStaysDown", true, "fe80::2", 16, 200, false, 15, "fe80::2", 16, 200},
        decision_case{"SameRouterNewMetric", true, "fe80::1", 3, 50, false, 5, "fe80::1", 6, 0},
        decision_case{"SameRouterUnreachable", true, "fe80::1", 3, 50, false, 16, "fe80::1", 16,
                      180},
        decision_case{"SameRouterOtherInterface", true, "fe80::1", 4, 50, true, 3, "fe80::1", 4, 0},
        decision_case{"SameRouterRefresh", true, "fe80::1", 4, 50, false, 3, "fe80::1", 4, 0},
        decision_case{"OtherRouterBetter", true, "fe80::2", 5, 10, false, 3, "fe80::1", 4, 0},
        decision_case{"OtherRouterSameFresh", true, "fe80::2", 4, 90, false, 3, "fe80::2", 4, 90},
        decision_case{"OtherRouterSameStale", true, "fe80::2", 4, 91, false, 3, "fe80::1", 4, 0},
        decision_case{"OtherRouterWorse", true, "fe80::2", 3, 100, false, 5, "fe80::2", 3, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// The first two requests differ only in source port. Port 521 gets split horizon, so the route
// learned on net0 goes back there with metric 16; port 40000 gets its real metric, 3. The net1
// route is 4 in both answers. Hop limit 1 would be refused in a response, so it also shows that
// requests are not held to 255.
TEST_F(input, WholeTableRequestsWithAndWithoutSplitHorizon) {
    interface* other = add_if("net1", 6);
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 3, 0, false, ifp);
    rtadd(addr("2001:db8:2::"), addr("fe80::8"), 64, 4, 0, false, other);
    int len = put_message(1, {{"::", 0, 16}});
    rip_input(source("fe80::1", 521), len, 1, ifp);
    len = put_message(1, {{"::", 0, 16}});
    rip_input(source("fe80::1", 40000), len, 1, ifp);
    ASSERT_EQ(sys_.sent.size(), 2u);
    EXPECT_EQ(entries_of(sys_.sent[0]),
              (std::vector<std::string>{"2001:db8:1::/64 16", "2001:db8:2::/64 4"}));
    EXPECT_EQ(entries_of(sys_.sent[1]),
              (std::vector<std::string>{"2001:db8:1::/64 3", "2001:db8:2::/64 4"}));
    // The answer goes back to the port that asked, through the socket of the interface the request
    // came in on.
    EXPECT_EQ(ntohs(sys_.sent[1].to.sin6_port), 40000);
    EXPECT_EQ(sys_.sent[1].fd, 5);
    EXPECT_EQ(ifp->int_ipackets, 2);

    // Answered by a non-supplier too.
    supplier = 0;
    len = put_message(1, {{"::", 0, 16}});
    rip_input(source("fe80::1", 40000), len, 1, ifp);
    EXPECT_EQ(sys_.sent.size(), 3u);
}

// The request is 4 + 4 * 20 + 5 = 89 octets long, which gives four whole entries and 5 octets
// over. Two entries are refused, and the two answers close up into 4 + 2 * 20 = 44 octets.
TEST_F(input, SpecificRequests) {
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 3, 0, false, ifp);
    int len = put_message(1,
                          {{"2001:db8:1::5", 64, 0},
                           {"fe80::", 64, 0},
                           {"2001:db8:1::", 200, 0},
                           {"2001:db8:7::", 64, 0}},
                          1, 5);
    rip_input(source("fe80::1", 40000), len, 64, ifp);
    ASSERT_EQ(sys_.sent.size(), 1u);
    // In request order, prefixes as asked, metrics filled in.
    EXPECT_EQ(entries_of(sys_.sent[0]),
              (std::vector<std::string>{"2001:db8:1::5/64 3", "2001:db8:7::/64 16"}));
    EXPECT_EQ(sys_.sent[0].data.size(), 44u);
    EXPECT_EQ(sys_.sent[0].data[0], 2);
    EXPECT_EQ(trace.text(),
              "Bad prefix fe80:: in request from fe80::1\n"
              "Bad prefix length 200 in request from fe80::1\n"
              "Ignoring 5 octets of trailing data in request from fe80::1\n");

    // Prefix length 0 with metric 15 is a specific request for the default route.
    len = put_message(1, {{"::", 0, 15}});
    rip_input(source("fe80::1", 40000), len, 64, ifp);
    ASSERT_EQ(sys_.sent.size(), 2u);
    // The table has no default route, so the lookup gives 16. Taken as a whole-table request, it
    // would have listed 2001:db8:1::/64 instead.
    EXPECT_EQ(entries_of(sys_.sent[1]), (std::vector<std::string>{"::/0 16"}));

    // A non-supplier does not answer specific requests.
    supplier = 0;
    len = put_message(1, {{"2001:db8:1::", 64, 0}});
    rip_input(source("fe80::1", 40000), len, 64, ifp);
    // Still 2, although the route exists; in the same state a whole-table request would be
    // answered.
    EXPECT_EQ(sys_.sent.size(), 2u);
}

}  // namespace
}  // namespace vectord::testing
