// Tests of the timer and the triggered updates with a simulated clock.
#include "in.vectord/testing/fake_system.h"

namespace vectord::testing {
namespace {

class timers : public daemon_test {
  protected:
    void SetUp() override {
        daemon_test::SetUp();
        ifp = add_if("net0", 5);
        other = add_if("net1", 6);
    }
    // Runs the timer as the alarm would, returning the period it set.
    unsigned ring() {
        timer();
        return sys_.alarms.back();
    }
    interface* ifp = nullptr;
    interface* other = nullptr;
};

TEST_F(timers, FirstCallStartsTheCadenceAndTheFirstAlarmSendsAFullUpdate) {
    sys_.randoms = {7, 30};
    timer();
    EXPECT_EQ(sys_.alarms, (std::vector<unsigned>{22}));
    EXPECT_EQ(supplyinterval, 22);
    EXPECT_TRUE(sys_.sent.empty());
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 2, 0, false, ifp);
    sys_.clock = {1000022, 0};
    EXPECT_EQ(ring(), 38u);           // the next scan (60 - 22); the next full update is in 45
    EXPECT_EQ(sys_.sent.size(), 2u);  // one full update over each interface
    EXPECT_EQ(lastfullupdate.tv_sec, 1000022);
    EXPECT_EQ(rtlookup(addr("2001:db8:1::"), 64)->rt_state & RTS_CHANGED, 0u);
}

TEST_F(timers, UnrefreshedRoutesGoDownAt180AndAreDeletedAt300) {
    // Every draw 30: full updates every 45 seconds.
    for (int i = 0; i < 40; ++i) sys_.randoms.push_back(30);
    timer();
    // The rescans at 60 and 120 seconds find both interfaces as they were.
    sys_.ifs = {entry_for(ifp), entry_for(other)};
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 2, 0, false, ifp);
    rtadd(addr("2001:db8:2::"), addr("fe80::9"), 64, 2, 0, false, ifp);
    rt_entry* kept = rtlookup(addr("2001:db8:2::"), 64);
    int elapsed = 0;
    std::vector<unsigned> periods{static_cast<unsigned>(alarmperiod)};
    int down_at = -1, deleted_at = -1;
    while (elapsed < 400 && deleted_at < 0) {
        elapsed += alarmperiod;
        kept->rt_timer = 0;  // refreshed by its neighbour all along
        periods.push_back(ring());
        rt_entry* rt = rtlookup(addr("2001:db8:1::"), 64);
        if (rt == nullptr) {
            deleted_at = elapsed;
        } else if (rt->rt_metric == 16 && down_at < 0) {
            down_at = elapsed;
        }
    }
    EXPECT_EQ(down_at, 180);
    EXPECT_EQ(deleted_at, 300);
    // Each alarm is set to the next event: scans at 60, 120, ..., full updates every 45,
    // expiry at 180 and deletion at 300.
    EXPECT_EQ(periods, (std::vector<unsigned>{45, 15, 30, 30, 15, 45, 45, 15, 30, 30, 15}));
    EXPECT_EQ(kept->rt_metric, 2);
}

TEST_F(timers, NoTriggeredUpdateBeforeTheFirstFullUpdate) {
    timer();
    now = sys_.clock;
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 2, 0, false, ifp);
    dynamic_update(ifp);
    EXPECT_TRUE(sys_.sent.empty());
    EXPECT_EQ(needupdate, 0);
}

class triggered : public timers {
  protected:
    void SetUp() override {
        timers::SetUp();
        sys_.randoms = {30};
        timer();  // supplyinterval 45
        lastfullupdate = lastmcast = {1000000, 0};
        trace_ = std::make_unique<memory_trace>();
        ftrace = trace_->fp();
        tracing = ACTION_BIT;
    }
    std::unique_ptr<memory_trace> trace_;
};

TEST_F(triggered, FirstChangeGoesAtOnceTheSecondAfterTheHoldDown) {
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 2, 0, false, ifp);
    now = {1000010, 0};
    sys_.randoms = {2000000};  // hold-down of 3 s
    dynamic_update(ifp);
    ASSERT_EQ(sys_.sent.size(), 1u);  // over the other interface only
    EXPECT_EQ(sys_.sent[0].fd, other->int_sock);
    EXPECT_EQ(needupdate, 0);
    EXPECT_EQ(nextmcast.tv_sec, 1000013);
    EXPECT_EQ(lastmcast.tv_sec, 1000010);

    now = {1000010, 100000};
    dynamic_update(ifp);
    EXPECT_EQ(sys_.sent.size(), 1u);
    EXPECT_EQ(needupdate, 1);
    EXPECT_EQ(nextmcast.tv_sec, 1000013);  // the running hold-down is kept

    sys_.clock = {1000013, 0};
    delayed_dynamic_update();
    EXPECT_EQ(sys_.sent.size(), 3u);  // over both interfaces
    EXPECT_EQ(needupdate, 0);
    EXPECT_EQ(nextmcast.tv_sec, 0);
    std::string t = trace_->text();
    EXPECT_NE(t.find(" send dynamic update \ninhibit dynamic update for 3000 msec\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find(" delay dynamic update \n"), std::string::npos) << t;
    EXPECT_NE(t.find(" send delayed dynamic update \n"), std::string::npos) << t;
}

TEST_F(triggered, WithinTheLastSecondBeforeAFullUpdateNothingIsSent) {
    rtadd(addr("2001:db8:1::"), addr("fe80::9"), 64, 2, 0, false, ifp);
    now = {1000044, 0};
    dynamic_update(ifp);
    EXPECT_TRUE(sys_.sent.empty());
    EXPECT_EQ(needupdate, 0);
}

TEST_F(triggered, HoldDownNeverRunsIntoTheFullUpdate) {
    lastmcast = {1000042, 500000};
    now = {1000042, 700000};   // less than a second after the last multicast
    sys_.randoms = {4000000};  // 5 s
    dynamic_update(ifp);
    EXPECT_TRUE(sys_.sent.empty());
    EXPECT_EQ(needupdate, 1);
    EXPECT_EQ(nextmcast.tv_sec, 1000046);  // moved to just after the full update
}

TEST_F(triggered, AChangedResponseTriggersAnUpdate) {
    now = {1000010, 0};
    // Sending reuses the packet buffer: the datagram is put there before each input.
    auto put = [] {
        std::memset(packet, 0, 24);
        packet[0] = 2;
        packet[1] = 1;
        in6_addr p = addr("2001:db8:5::");
        std::memcpy(packet + 4, &p, 16);
        packet[4 + 18] = 64;
        packet[4 + 19] = 1;
    };
    put();
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    from.sin6_port = htons(521);
    from.sin6_addr = addr("fe80::1");
    rip_input(from, 24, 255, ifp);
    ASSERT_EQ(sys_.sent.size(), 1u);
    EXPECT_EQ(sys_.sent[0].fd, other->int_sock);
    // The same again only refreshes: no further update.
    put();
    rip_input(from, 24, 255, ifp);
    EXPECT_EQ(sys_.sent.size(), 1u);
    EXPECT_EQ(needupdate, 0);
}

TEST(timeval_arith, CarriesAndBorrows) {
    timeval a{1, 600000};
    timevaladd(a, timeval{0, 500000});
    EXPECT_EQ(a.tv_sec, 2);
    EXPECT_EQ(a.tv_usec, 100000);
    timevalsub(a, timeval{0, 200000});
    EXPECT_EQ(a.tv_sec, 1);
    EXPECT_EQ(a.tv_usec, 900000);
}

}  // namespace
}  // namespace vectord::testing
