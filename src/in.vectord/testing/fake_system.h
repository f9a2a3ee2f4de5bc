// A stand-in for the system in the daemon's unit tests, and the fixture that gives each
// test a fresh daemon state.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "in.vectord/interface.h"
#include "in.vectord/protocol.h"
#include "in.vectord/rtsock.h"
#include "in.vectord/settings.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"
#include "in.vectord/timer.h"
#include "in.vectord/trace.h"
#include "platform/route/route_message.h"

namespace vectord::testing {

inline in6_addr addr(const char* text) {
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    return a;
}

// One datagram the daemon sent.
struct sent_packet {
    int fd;
    std::vector<unsigned char> data;
    sockaddr_in6 to;
};

// The entries of a sent packet as "prefix/len metric" (and " tag N" when asked).
inline std::vector<std::string> entries_of(const sent_packet& p, bool with_tag = false) {
    std::vector<std::string> out;
    for (std::size_t off = 4; off + 20 <= p.data.size(); off += 20) {
        rip6_entry r;
        std::memcpy(&r, &p.data[off], sizeof r);
        std::string line = addr_text(r.rip6_prefix) + "/" + std::to_string(r.rip6_prefix_length) +
                           " " + std::to_string(r.rip6_metric);
        if (with_tag) line += " tag " + std::to_string(ntohs(r.rip6_route_tag));
        out.push_back(line);
    }
    return out;
}

class fake_system : public system_io {
  public:
    void log(const std::string& line) override { logs.push_back(line); }
    int route_write(const void* msg, std::size_t len, std::size_t& written) override {
        route::request rq;
        EXPECT_EQ(route::decode(msg, len, rq), 0);
        routes.push_back(rq);
        int err = 0;
        if (!route_errors.empty()) {
            err = route_errors.front();
            route_errors.pop_front();
        }
        written = err < 0 ? static_cast<std::size_t>(-err - 1) : len;  // -(n+1): n written
        return err > 0 ? err : 0;
    }
    int if_index(const std::string& name, unsigned& index) override {
        index = name.empty() || name == "gone" ? 0 : 7;
        return index == 0 ? ENXIO : 0;
    }
    int own_address(const in6_addr& a, bool& is_own) override {
        char t[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &a, t, sizeof t);
        is_own = own_error == 0 && own.count(t) != 0;
        return own_error;
    }
    int list_interfaces(std::vector<netif::entry>& out) override {
        out = ifs;
        return list_error;
    }
    int send(int fd, const void* buf, std::size_t len, const sockaddr_in6& to) override {
        if (send_error != 0) return send_error;
        if (send_refusals > 0) {
            --send_refusals;
            return ENOBUFS;
        }
        auto* p = static_cast<const unsigned char*>(buf);
        sent.push_back({fd, std::vector<unsigned char>(p, p + len), to});
        return 0;
    }
    void wait_to_send(int fd, int ms) override { waits.push_back({fd, ms}); }
    void pause(int ms) override { pauses.push_back({sent.size(), ms}); }
    timeval now() override { return clock; }
    long random() override {
        if (randoms.empty()) return 0;
        long r = randoms.front();
        randoms.pop_front();
        return r;
    }
    void alarm(unsigned seconds) override { alarms.push_back(seconds); }

    std::vector<std::string> logs;
    std::vector<route::request> routes;
    // Per route write: 0 success, > 0 fails with that errno, -(n+1) a short write of n.
    std::deque<int> route_errors;
    std::set<std::string> own;
    int own_error = 0;
    std::vector<netif::entry> ifs;
    int list_error = 0;
    int send_error = 0;     // every send fails with it
    int send_refusals = 0;  // so many sends fail with ENOBUFS, then they succeed
    std::vector<std::pair<int, int>> waits;
    std::vector<std::pair<std::size_t, int>> pauses;  // (datagrams sent before it, ms)
    std::vector<sent_packet> sent;
    timeval clock{1000000, 0};
    std::deque<long> randoms;
    std::vector<unsigned> alarms;
};

// A trace stream in memory.
class memory_trace {
  public:
    memory_trace() : fp_(open_memstream(&buf_, &len_)) {}
    ~memory_trace() {
        std::fclose(fp_);
        std::free(buf_);
    }
    FILE* fp() const { return fp_; }
    std::string text() {
        std::fflush(fp_);
        return std::string(buf_, len_);
    }

  private:
    char* buf_ = nullptr;
    std::size_t len_ = 0;
    FILE* fp_;
};

// Every test starts from the daemon's initial state with the fake system in place.
class daemon_test : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        table_reset();
        interfaces_reset();
        timer_reset();
        ASSERT_TRUE(packet_buffers_init());
        rtsock_prepare(4242);
        set_sys(&sys_);
    }
    void TearDown() override {
        set_sys(nullptr);
        table_reset();
        interfaces_reset();
        ftrace = nullptr;
    }

    // A physical interface record with a fake socket, put at the head of the list.
    interface* add_if(const char* name, int sock, int mtu = 1500) {
        auto* ifp = new interface;
        ifp->int_name = name;
        ifp->int_ifbase = std::string(name).substr(0, std::string(name).find(':'));
        ifp->int_addr = addr("fe80::");
        ifp->int_prefix_length = 64;
        ifp->int_flags = IFF_UP_V;
        ifp->int_sock = sock;
        ifp->int_mtu = mtu;
        ifp->int_next = ifnet;
        ifnet = ifp;
        return ifp;
    }

    // The configuration entry a scan reports for an unchanged record.
    static netif::entry entry_for(const interface* ifp) {
        netif::entry e;
        e.name = ifp->int_name;
        e.flags = netif::NETIF_UP | netif::NETIF_MULTICAST | netif::NETIF_IPV6;
        e.subnet = ifp->int_addr;
        e.prefix_length = ifp->int_prefix_length;
        e.metric = ifp->int_metric - 1;
        e.index = ifp->int_index;
        e.mtu = ifp->int_mtu;
        return e;
    }

    // Routes in the table in walk order, as "prefix/len metric".
    static std::vector<std::string> table_lines() {
        std::vector<std::string> out;
        rt_walk([&](rt_entry* rt) {
            out.push_back(addr_text(rt->rt_dst) + "/" + std::to_string(rt->rt_prefix_length) + " " +
                          std::to_string(rt->rt_metric));
        });
        return out;
    }

    fake_system sys_;
};

}  // namespace vectord::testing
