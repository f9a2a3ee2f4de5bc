// seatwatchd started the way the service framework starts it, with an endpoint on
// descriptor 0, answered by a real RPC client: every field of both versions, bad
// input that must not stop it, and its exit once idle.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seatwatchd/idle.h"
#include "seatwatchd/testing/daemon_fixture.h"
#include "seatwatchd/testing/rusers_client.h"
#include "seatwatchd/testing/rusers_wire.h"
#include "seatwatchd/testing/utmpx_fixture.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

using namespace seatwatch_client;
using namespace seatwatch_fixture;
using namespace std::chrono_literals;

constexpr unsigned v2 = 2, v3 = 3;

class ActivationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = dir.path() + "/utmp";
        write_utmpx(db, sample_logins());
    }
    // Starts the daemon on a fresh endpoint of `transport`, naming the transport's
    // network configuration entry in NLSPROVIDER when `provider` is not empty.
    void start(const std::string& transport, const std::string& provider = "",
               std::vector<std::pair<std::string, std::string>> env = {}) {
        ep = loopback_endpoint(transport);
        env.emplace_back("SEATWATCHD_UTMPX", db);
        env.emplace_back("SEATWATCHD_IDLE_SECONDS", "1");
        if (!provider.empty()) env.emplace_back("NLSPROVIDER", provider);
        daemon = activated_daemon(testkit::bin_path("seatwatchd"), ep.fd.get(), env);
        ep.fd.reset();
    }
    client_ptr client(const std::string& transport, unsigned version) {
        client_ptr c = open_loopback(ep.port, transport, version);
        EXPECT_TRUE(c) << "no client for version " << version << " over " << transport;
        return c;
    }

    testkit::temp_dir dir;
    std::string db;
    endpoint ep;
    testkit::child daemon;
};

// What the sample database gives; the console line's idle time is this machine's.
std::vector<std::string> expected_v3(bool all) {
    std::string console = "C";
    std::string unknown = std::to_string(seatwatchd::idle_unknown);
    std::string t = std::to_string(sample_time);
    auto at = [](int d) { return std::to_string(sample_time + d); };
    std::vector<std::string> users = {
        "alice|pts/901|client.example.net|7|" + t + "|" + unknown,
        "dave|console||7|" + at(4) + "|" + console,
        "erin_has_a_thirty_two_char_name!|pts/90312345|" + long_host() + "|7|" + at(5) + "|" +
            unknown,
    };
    if (!all) return users;
    return {users[0],
            "LOGIN|tty71||6|" + at(1) + "|" + unknown,
            "bob|pts/902||7|" + at(2) + "|" + unknown,
            users[1],
            users[2],
            "frank|pts/905||8|" + at(7) + "|" + unknown};
}

// The console's idle time comes from this machine's devices: it must lie between the
// values before and after the call, and shows as "C".
unsigned console_now() {
    return seatwatchd::line_idle({}, "console", 32, time(nullptr));
}
// Takes the entries with console idle times read before and after the call, checks the console's
// value against them, then replaces that last field: "dave|console||7|T|12" becomes
// "dave|console||7|T|C", which expected_v3 can match on any machine.
std::vector<std::string> lines_of(std::vector<v3_entry> v, unsigned before, unsigned after) {
    std::vector<std::string> out;
    for (auto& e : v) {
        std::string line = format(e);
        if (e.line == "console") {
            // Activity on the console can reset the idle time between the two readings, so either
            // one may be the smaller.
            EXPECT_GE(e.idle, std::min(before, after));
            EXPECT_LE(e.idle, std::max(before, after));
            line = line.substr(0, line.rfind('|') + 1) + "C";
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> lines_of(const std::vector<v2_entry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(format(e));
    return out;
}

// Runs the same checks on both transports, with a version 3 client first and a version 2 client
// second. A failed ASSERT leaves only this function, not the calling test.
void expect_service(CLIENT* c3, CLIENT* c2) {
    EXPECT_EQ(call_null(c3), RPC_SUCCESS);
    EXPECT_EQ(call_null(c2), RPC_SUCCESS);
    unsigned long n = 0;
    ASSERT_EQ(call_count(c3, &n), RPC_SUCCESS);
    // The count covers the three type 7 records, not all six that a full listing returns.
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(call_count(c2, &n), RPC_SUCCESS);
    EXPECT_EQ(n, 3u);

    for (bool all : {false, true}) {
        std::vector<v3_entry> v;
        unsigned before = console_now();
        ASSERT_EQ(call_names_v3(c3, all, &v), RPC_SUCCESS);
        // The second console reading is taken as an argument here, after the reply has arrived, so
        // the two readings enclose the daemon's own.
        EXPECT_EQ(lines_of(v, before, console_now()), expected_v3(all));
    }

    std::vector<v2_entry> w;
    ASSERT_EQ(call_names_v2(c2, false, &w), RPC_SUCCESS);
    std::vector<std::string> v2_users = lines_of(w);
    ASSERT_EQ(v2_users.size(), 3u);
    // Version 2 puts the line before the user and cuts the fields: 8 characters for line and user,
    // 16 for host. So "client.example.net" becomes "client.example.n" and "pts/90312345" becomes
    // "pts/9031". Entry 1, the console, is left out because its idle time depends on the machine.
    EXPECT_EQ(v2_users[0], "pts/901|alice|client.example.n|" + std::to_string(sample_time) + "|" +
                               std::to_string(seatwatchd::idle_unknown));
    EXPECT_EQ(v2_users[2], "pts/9031|erin_has|" + long_host().substr(0, 16) + "|" +
                               std::to_string(sample_time + 5) + "|" +
                               std::to_string(seatwatchd::idle_unknown));
    ASSERT_EQ(call_names_v2(c2, true, &w), RPC_SUCCESS);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[1].user, "LOGIN");
    EXPECT_EQ(w[5].line, "pts/905");

    // Procedures the service lacks, in both versions.
    EXPECT_EQ(call_void(c3, 4), RPC_PROCUNAVAIL);
    EXPECT_EQ(call_void(c2, 99), RPC_PROCUNAVAIL);
}

TEST_F(ActivationTest, DatagramEndpointAnswersThenExitsWhenIdle) {
    start("udp", "udp");
    client_ptr c3 = client("udp", v3), c2 = client("udp", v2);
    ASSERT_TRUE(c3 && c2);
    expect_service(c3.get(), c2.get());

    // An unknown version gets the library's version mismatch.
    client_ptr c4 = client("udp", 4);
    ASSERT_TRUE(c4);
    EXPECT_EQ(call_null(c4.get()), RPC_PROGVERSMISMATCH);

    // Garbage, a truncated call and a call of another program do not stop the service.
    handle::unique_fd raw(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ep.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint32_t call_header[] = {htonl(7), htonl(0), htonl(2), htonl(100002), htonl(3),
                                    htonl(2), htonl(0), htonl(0), htonl(0),      htonl(0)};
    const uint32_t other_program[] = {htonl(8), htonl(0), htonl(2), htonl(100003), htonl(3),
                                      htonl(0), htonl(0), htonl(0), htonl(0),      htonl(0)};
    std::vector<std::string> datagrams = {
        "",
        "x",
        std::string(3000, '\xff'),
        std::string(reinterpret_cast<const char*>(call_header), 22),
        std::string(reinterpret_cast<const char*>(other_program), sizeof other_program),
        std::string(60000, 'z')};
    for (const std::string& d : datagrams)
        sendto(raw.get(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_EQ(call_null(c3.get()), RPC_SUCCESS);

    // Without requests it exits 0 at the second idle tick.
    EXPECT_EQ(exit_within(daemon, 20s), 0);
}

TEST_F(ActivationTest, StreamEndpointStaysWhileAConnectionIsOpen) {
    start("tcp", "tcp");
    client_ptr c3 = client("tcp", v3), c2 = client("tcp", v2);
    ASSERT_TRUE(c3 && c2);
    expect_service(c3.get(), c2.get());

    // A record larger than the service accepts, and one cut short, cost only their
    // own connections.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ep.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (uint32_t length : {uint32_t(100000), uint32_t(40)}) {
        handle::unique_fd raw(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(raw.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        uint32_t mark = htonl(0x80000000u | length);
        std::string record(reinterpret_cast<const char*>(&mark), 4);
        record += std::string(std::min<uint32_t>(length, 20000) / 2, '\x01');
        ASSERT_GT(send(raw.get(), record.data(), record.size(), MSG_NOSIGNAL), 0);
    }
    EXPECT_EQ(call_null(c3.get()), RPC_SUCCESS);

    // Several idle ticks pass with the client connections open.
    EXPECT_EQ(exit_within(daemon, 3500ms), std::nullopt);
    c3.reset();
    c2.reset();
    EXPECT_EQ(exit_within(daemon, 20s), 0);
}

TEST_F(ActivationTest, VersionThreeReplyFollowsTheDatabase) {
    start("tcp");
    client_ptr c3 = client("tcp", v3);
    ASSERT_TRUE(c3);
    std::vector<v3_entry> v;
    ASSERT_EQ(call_names_v3(c3.get(), true, &v), RPC_SUCCESS);
    EXPECT_EQ(v.size(), 6u);
    // Fewer entries: the kept array serves again, with only the new records.
    std::vector<login> two = {sample_logins()[4], sample_logins()[0]};
    write_utmpx(db, two);
    ASSERT_EQ(call_names_v3(c3.get(), true, &v), RPC_SUCCESS);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].user, "dave");
    EXPECT_EQ(v[1].user, "alice");
    // More entries than ever: a larger array.
    std::vector<login> many = sample_logins(), more = sample_logins();
    // The sample twice over: 12 listed records, of which 2 * 3 = 6 are users.
    many.insert(many.end(), more.begin(), more.end());
    write_utmpx(db, many);
    ASSERT_EQ(call_names_v3(c3.get(), false, &v), RPC_SUCCESS);
    EXPECT_EQ(v.size(), 6u);
    // No entries at all.
    write_utmpx(db, {});
    // An empty database is a successful call with an empty list, not an error.
    ASSERT_EQ(call_names_v3(c3.get(), true, &v), RPC_SUCCESS);
    EXPECT_TRUE(v.empty());
}

TEST_F(ActivationTest, TenThousandEntries) {
    // Written before the start, so the daemon meets the large database on its first request.
    write_utmpx(db, numbered_users(10000));
    start("tcp");
    client_ptr c3 = client("tcp", v3), c2 = client("tcp", v2);
    ASSERT_TRUE(c3 && c2);
    unsigned long n = 0;
    ASSERT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
    EXPECT_EQ(n, 10000u);
    std::vector<v2_entry> w;
    ASSERT_EQ(call_names_v2(c2.get(), false, &w), RPC_SUCCESS);
    // Version 2 replies stop at 100 entries, the first ones of the database, with or without
    // `all`; the count above and the version 3 list below are not cut.
    ASSERT_EQ(w.size(), 100u);
    EXPECT_EQ(w[99].user, "user99");
    ASSERT_EQ(call_names_v2(c2.get(), true, &w), RPC_SUCCESS);
    EXPECT_EQ(w.size(), 100u);
    std::vector<v3_entry> v;
    ASSERT_EQ(call_names_v3(c3.get(), false, &v), RPC_SUCCESS);
    ASSERT_EQ(v.size(), 10000u);
    EXPECT_EQ(v[9999].user, "user9999");
    EXPECT_EQ(v[9999].line, "pts/9999");
    EXPECT_EQ(v[9999].time, sample_time + 9999);
}

TEST_F(ActivationTest, ThousandUsersFitOneDatagramReply) {
    // A UDP datagram over IPv4 carries at most 65507 bytes, so a thousand encoded entries must
    // average no more than 65 bytes each to arrive in one reply.
    write_utmpx(db, numbered_users(1000));
    start("udp");
    client_ptr c3 = client("udp", v3);
    ASSERT_TRUE(c3);
    unsigned long n = 0;
    ASSERT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
    EXPECT_EQ(n, 1000u);
    std::vector<v3_entry> v;
    ASSERT_EQ(call_names_v3(c3.get(), false, &v), RPC_SUCCESS);
    ASSERT_EQ(v.size(), 1000u);
    EXPECT_EQ(v[999].host, "host999.example.net");
}

TEST_F(ActivationTest, ClientsThatPipelineAndHangUpCostOnlyTheirConnections) {
    write_utmpx(db, numbered_users(1000));
    start("tcp", "tcp");
    // Two calls in one write, then a close before any reply: writing the second reply
    // meets a connection the client has reset.
    std::string calls;
    for (unsigned long procedure : {2ul, 3ul})  // the users, every entry
        calls += seatwatch_wire::as_record(seatwatch_wire::encode_call(1, v3, procedure));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(seatwatch_wire::send_and_hang_up(ep.port, calls));
    client_ptr c3 = client("tcp", v3);
    ASSERT_TRUE(c3);
    unsigned long n = 0;
    EXPECT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(exit_within(daemon, 0ms), std::nullopt);
}

// Opens `n` connections that each send the first two bytes of a record marker and then
// nothing.
std::vector<handle::unique_fd> stalled_connections(unsigned short port, int n) {
    std::vector<handle::unique_fd> out;
    for (int i = 0; i < n; ++i) {
        handle::unique_fd fd = seatwatch_wire::connect_loopback(port);
        EXPECT_TRUE(fd) << "connection " << i;
        if (!fd) break;
        EXPECT_TRUE(seatwatch_wire::send_all(fd.get(), std::string("\x80\x00", 2)));
        out.push_back(std::move(fd));
    }
    return out;
}

// The descriptors the process `pid` has open.
int open_descriptors(pid_t pid) {
    int n = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST_F(ActivationTest, AboveTheLimitTheConnectionHeardFromLongestAgoIsClosed) {
    start("tcp", "tcp", {{"SEATWATCHD_MAX_CONNECTIONS", "8"}});
    std::vector<handle::unique_fd> stalled = stalled_connections(ep.port, 20);
    ASSERT_EQ(stalled.size(), 20u);
    // A new client is answered, and with it eight connections remain: the newest.
    client_ptr c3 = client("tcp", v3);
    ASSERT_TRUE(c3);
    unsigned long n = 0;
    ASSERT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
    EXPECT_EQ(n, 3u);
    for (int i = 0; i < 13; ++i)
        EXPECT_TRUE(seatwatch_wire::closed_by_peer(stalled[i].get(), 5000)) << "connection " << i;
    for (int i = 13; i < 20; ++i)
        EXPECT_FALSE(seatwatch_wire::closed_by_peer(stalled[i].get(), 0)) << "connection " << i;
    // Answered calls make a connection new again: the oldest stalled one goes next.
    ASSERT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
    stalled.push_back(seatwatch_wire::connect_loopback(ep.port));
    EXPECT_TRUE(seatwatch_wire::closed_by_peer(stalled[13].get(), 5000));
    EXPECT_FALSE(seatwatch_wire::closed_by_peer(stalled[14].get(), 0));
    EXPECT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
}

TEST_F(ActivationTest, AConnectionSilentInTheMiddleOfACallIsClosed) {
    start("tcp", "tcp", {{"SEATWATCHD_STALL_SECONDS", "1"}});
    std::vector<handle::unique_fd> stalled = stalled_connections(ep.port, 1);
    ASSERT_EQ(stalled.size(), 1u);
    handle::unique_fd silent = seatwatch_wire::connect_loopback(ep.port);
    handle::unique_fd half = seatwatch_wire::connect_loopback(ep.port);
    std::string call = seatwatch_wire::as_record(seatwatch_wire::encode_call(5, v3, 1), 16);
    ASSERT_TRUE(seatwatch_wire::send_all(half.get(), call.substr(0, call.size() - 3)));
    // A client between calls keeps its connection (and so the daemon) as long as it likes.
    client_ptr c3 = client("tcp", v3);
    ASSERT_TRUE(c3);
    unsigned long n = 0;
    ASSERT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
    for (int fd : {stalled[0].get(), silent.get(), half.get()})
        EXPECT_TRUE(seatwatch_wire::closed_by_peer(fd, 5000));
    EXPECT_EQ(exit_within(daemon, 1500ms), std::nullopt);
    EXPECT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
}

TEST_F(ActivationTest, TwoThousandStalledConnectionsHoldOnlyTheLimit) {
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 2200) GTEST_SKIP() << "the hard limit of open files is too low";
    rlimit raised = files;
    raised.rlim_cur = std::max<rlim_t>(files.rlim_cur, 2200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    start("tcp", "tcp");
    std::vector<handle::unique_fd> stalled = stalled_connections(ep.port, 2000);
    client_ptr c3 = client("tcp", v3);
    ASSERT_TRUE(c3);
    unsigned long n = 0;
    EXPECT_EQ(call_count(c3.get(), &n), RPC_SUCCESS);
    // The default limit of 128 connections, the endpoint and the standard descriptors.
    EXPECT_LE(open_descriptors(daemon.pid()), 128 + 8);
    EXPECT_TRUE(seatwatch_wire::closed_by_peer(stalled[0].get(), 5000));
    EXPECT_FALSE(seatwatch_wire::closed_by_peer(stalled[1999].get(), 0));
    stalled.clear();
    setrlimit(RLIMIT_NOFILE, &files);
}

TEST(FrameworkStartTest, AnEndpointTheLibraryCannotServeEndsWithStatusOneAndSaysSo) {
    handle::unique_fd netlink(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(netlink);
    testkit::temp_dir dir;
    std::string err_file = dir.path() + "/stderr";
    handle::unique_fd err(open(err_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    testkit::child d = activated_daemon(testkit::bin_path("seatwatchd"), netlink.get(),
                                        {{"SEATWATCHD_IDLE_SECONDS", "1"}}, err.get());
    EXPECT_EQ(exit_within(d, 20s), 1);
    std::ifstream in(err_file);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The RPC library's own warning may come first.
    std::string last = "seatwatchd: cannot create server handle\n";
    ASSERT_GE(said.size(), last.size()) << said;
    EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
}

}  // namespace
