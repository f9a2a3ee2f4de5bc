// The bounds on client connections, on socket pairs standing for the library's table:
// which connections stall, which the limit closes, and a descriptor the library reuses
// for a new connection.
#include "seatwatchd/connections.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/handle/unique_fd.h"

namespace {

using namespace std::chrono_literals;
using seatwatchd::connection_limits;
using seatwatchd::connection_table;
using seatwatchd::steady_time;

// A connection: the service's end (in the table) and the client's.
struct pair_of_ends {
    handle::unique_fd service, client;
};
pair_of_ends connected() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
    return {handle::unique_fd(sv[0]), handle::unique_fd(sv[1])};
}

// True when the service's end was shut down (the client reads end of file at once).
bool shut_down(const pair_of_ends& p) {
    pollfd fd{p.client.get(), POLLIN, 0};
    if (poll(&fd, 1, 0) != 1) return false;
    char c;
    return recv(p.client.get(), &c, 1, MSG_DONTWAIT) == 0;
}

std::vector<pollfd> table_of(int endpoint, const std::vector<const pair_of_ends*>& conns) {
    std::vector<pollfd> t{{endpoint, POLLIN, 0}};
    for (const pair_of_ends* p : conns) t.push_back({p->service.get(), POLLIN, 0});
    return t;
}

class ConnectionTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        endpoint = connected();
        auto t = table_of(endpoint.service.get(), {});
        table.note_endpoints(t.data(), int(t.size()));
    }
    // One round in which the endpoint accepted and `ready` sent data.
    void round(const std::vector<const pair_of_ends*>& open,
               const std::vector<const pair_of_ends*>& ready, steady_time at) {
        auto r = table_of(endpoint.service.get(), ready);
        for (pollfd& p : r) p.revents = POLLIN;
        table.note_ready(r.data(), int(r.size()), at);
        auto t = table_of(endpoint.service.get(), open);
        table.sync(t.data(), int(t.size()), at);
    }

    connection_limits limits{30s, 3};
    connection_table table{limits};
    pair_of_ends endpoint;
    steady_time t0 = std::chrono::steady_clock::now();
};

TEST_F(ConnectionTableTest, SilenceInTheMiddleOfACallCostsTheConnection) {
    pair_of_ends quiet = connected(), between = connected(), partial = connected();
    round({&quiet, &between, &partial}, {}, t0);
    round({&quiet, &between, &partial}, {&between, &partial}, t0 + 10s);
    table.note_answered(between.service.get());
    EXPECT_EQ(table.open(), 2u + 1u);
    // The first to stall is the one that never sent anything.
    EXPECT_EQ(table.enforce(t0 + 29s), t0 + 30s);
    EXPECT_FALSE(shut_down(quiet));
    EXPECT_EQ(table.enforce(t0 + 30s), t0 + 40s);
    EXPECT_TRUE(shut_down(quiet));
    EXPECT_EQ(table.enforce(t0 + 41s), steady_time::max());
    EXPECT_TRUE(shut_down(partial));
    EXPECT_FALSE(shut_down(between));
    EXPECT_EQ(table.open(), 1u);
    // Gone from the library's table, gone from ours.
    round({&between}, {}, t0 + 42s);
    EXPECT_EQ(table.open(), 1u);
}

TEST_F(ConnectionTableTest, AboveTheLimitTheOneHeardFromLongestAgoCloses) {
    pair_of_ends a = connected(), b = connected(), c = connected(), d = connected();
    round({&a}, {}, t0);
    round({&a, &b}, {}, t0);  // same time: the order of events decides
    round({&a, &b}, {&a}, t0 + 1s);
    round({&a, &b, &c, &d}, {}, t0 + 2s);
    table.enforce(t0 + 2s);
    EXPECT_TRUE(shut_down(b));
    for (const pair_of_ends* p : {&a, &c, &d}) EXPECT_FALSE(shut_down(*p));
    EXPECT_EQ(table.open(), 3u);
}

TEST_F(ConnectionTableTest, AReusedDescriptorIsANewConnection) {
    pair_of_ends a = connected();
    round({&a}, {}, t0);
    // The library closed it and accepted another on the same descriptor.
    int number = a.service.get();
    pair_of_ends next = connected();
    ASSERT_EQ(dup2(next.service.get(), number), number);
    next.service.reset();
    round({&a}, {}, t0 + 20s);
    EXPECT_EQ(table.enforce(t0 + 30s), t0 + 50s);
    EXPECT_FALSE(shut_down(next));
}

}  // namespace
