// End-to-end tests: in.vectord daemons (and a wire probe) in network namespaces made by
// the test, joined by veth pairs, routing for each other through their kernels.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "in.vectord/testing/netns_lab.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace vectord::testing {
namespace {

using namespace std::chrono_literals;

std::string test_tag() {
    // Namespace names stay short: the test's own name, shortened, plus the pid.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return "vd" + name.substr(0, 12);
}

class netns : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why = netns_lab::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        lab = std::make_unique<netns_lab>(test_tag());
    }
    void TearDown() override {
        if (!HasFailure() || !lab) return;
        // What the daemons said helps to see why.
        for (const auto& [pid, log] : logs) {
            std::printf("== %s\n%s", log.c_str(), testkit::read_file(log).c_str());
            std::string out = log.substr(0, log.size() - 4) + ".out";
            std::printf("== %s\n%s", out.c_str(), testkit::read_file(out).c_str());
        }
    }

    // A daemon in `ns`, staying in the foreground, dumping to its own log file.
    pid_t daemon(const std::string& ns, std::vector<std::string> opts = {}) {
        std::string log = lab->dir() + "/" + ns + ".log";
        std::vector<std::string> argv{testkit::bin_path("in.vectord"), "-T"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.push_back(log);
        pid_t pid = lab->start(ns, argv, lab->dir() + "/" + ns + ".out");
        logs[pid] = log;
        EXPECT_TRUE(handles_signals(pid)) << "in.vectord did not start in " << ns;
        return pid;
    }

    // Whether the daemon has installed its handlers (until then a dump signal would end
    // it): the kernel shows SIGUSR1 and SIGUSR2 as caught.
    static bool handles_signals(pid_t pid) {
        return testkit::eventually(
            [pid] {
                std::istringstream in(
                    testkit::read_file("/proc/" + std::to_string(pid) + "/status"));
                std::string line;
                while (std::getline(in, line)) {
                    if (line.rfind("SigCgt:", 0) != 0) continue;
                    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                    unsigned long long want = (1ull << (SIGUSR1 - 1)) | (1ull << (SIGUSR2 - 1));
                    return (mask & want) == want;
                }
                return false;
            },
            10s, 10ms);
    }

    // Asks a daemon for a dump (SIGUSR2: routes, SIGUSR1: interfaces) until its log
    // holds `text`.
    bool dump_shows(pid_t pid, int sig, const std::string& text,
                    std::chrono::milliseconds limit = 15s) {
        return testkit::eventually(
            [&] {
                lab->signal(pid, sig);
                return testkit::read_file(logs[pid]).find(text) != std::string::npos;
            },
            limit, 100ms);
    }

    // Whether the kernel of `ns` gets a RIP route for `prefix` via `gw` within the limit.
    bool kernel_route(const std::string& ns, const std::string& prefix, const std::string& gw,
                      const std::string& dev, std::chrono::milliseconds limit = 15s,
                      const std::string& proto = "rip") {
        std::string want = prefix + " via " + gw + " dev " + dev + " ";
        return testkit::eventually(
            [&] {
                return lab->ip(ns, {"-6", "route", "show", "proto", proto}).find(want) !=
                       std::string::npos;
            },
            limit, 100ms);
    }
    bool kernel_route_gone(const std::string& ns, const std::string& prefix,
                           std::chrono::milliseconds limit = 10s) {
        return testkit::eventually(
            [&] { return lab->rip_routes(ns).find(prefix + " ") == std::string::npos; }, limit,
            100ms);
    }

    // A daemon in `a` to which a probe in `p`, over a link of their own (vp to pa), has
    // given `count` routes, all of them in A's kernel; -1 (and a failure) otherwise.
    pid_t flooded_daemon(const std::string& p, const std::string& a, int count) {
        lab->link(p, "vp", a, "pa");
        pid_t da = daemon(a);
        if (!dump_shows(da, SIGUSR1, "interface pa:\n")) return -1;
        bool ok = false;
        run_output(
            {"/usr/sbin/ip", "netns", "exec", p, testkit::build_dir() + "/tests/vectord-probe",
             "vp", "flood", std::to_string(count), "1000"},
            &ok);
        std::size_t n = 0;
        if (ok && testkit::eventually(
                      [&] { return (n = rip_route_count(a)) == static_cast<std::size_t>(count); },
                      30s, 200ms))
            return da;
        ADD_FAILURE() << "probe " << (ok ? "ran" : "failed") << ", " << n
                      << " routes in A's kernel";
        return -1;
    }

    // BIRD in `ns` with this configuration, its RIPng protocol up; -1 (and a failure)
    // otherwise.  Its control socket is `bird_ctl`.
    pid_t start_bird(const std::string& ns, const std::string& config) {
        std::string conf = lab->dir() + "/bird.conf";
        bird_ctl = lab->dir() + "/bird.ctl";
        std::ofstream(conf) << config;
        pid_t peer =
            lab->start(ns, {BIRD, "-f", "-c", conf, "-s", bird_ctl}, lab->dir() + "/bird.out");
        if (testkit::eventually(
                [&] {
                    std::string out = run_output({BIRDC, "-s", bird_ctl, "show", "protocols"});
                    return out.find("ripng1") != std::string::npos &&
                           out.find("up") != std::string::npos;
                },
                15s, 100ms))
            return peer;
        ADD_FAILURE() << testkit::read_file(lab->dir() + "/bird.out");
        return -1;
    }
    static constexpr const char* BIRD = "/usr/sbin/bird";
    static constexpr const char* BIRDC = "/usr/sbin/birdc";
    std::string bird_ctl;

    // The number of RIP routes in the kernel of `ns`.
    std::size_t rip_route_count(const std::string& ns) {
        std::string text = lab->rip_routes(ns);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    std::unique_ptr<netns_lab> lab;
    std::map<pid_t, std::string> logs;
};

TEST_F(netns, TwoDaemonsRouteForEachOther) {
    std::string a = lab->add_ns("a"), b = lab->add_ns("b");
    lab->link(a, "va", b, "vb");
    lab->stub(a, "sa", "2001:db8:a::1/64");
    lab->stub(b, "sb", "2001:db8:b::1/64");
    pid_t da = daemon(a), db = daemon(b);
    EXPECT_TRUE(kernel_route(a, "2001:db8:b::/64", lab->link_local(b, "vb"), "va"))
        << lab->rip_routes(a);
    EXPECT_TRUE(kernel_route(b, "2001:db8:a::/64", lab->link_local(a, "va"), "vb"))
        << lab->rip_routes(b);
    EXPECT_TRUE(dump_shows(da, SIGUSR2,
                           "prefix 2001:db8:b::/64 via " + lab->link_local(b, "vb") +
                               " metric 2 timer 0 if va state CHANGED UP|GATEWAY\n"));
    EXPECT_TRUE(dump_shows(db, SIGUSR1, "interface sb:1:\n"));

    // SIGTERM on a supplier withdraws its routes from the neighbour's kernel at once.
    lab->signal(db, SIGTERM);
    EXPECT_EQ(lab->wait(db), 0);
    EXPECT_TRUE(kernel_route_gone(a, "2001:db8:b::/64")) << lab->rip_routes(a);
    EXPECT_TRUE(dump_shows(
        da, SIGUSR2, "prefix 2001:db8:b::/64 via " + lab->link_local(b, "vb") + " metric 16"));
}

TEST_F(netns, ChainShowsMetricGrowth) {
    std::string a = lab->add_ns("a"), b = lab->add_ns("b"), c = lab->add_ns("c");
    lab->link(a, "ab", b, "ba");
    lab->link(b, "bc", c, "cb");
    lab->stub(a, "sa", "2001:db8:a::1/64");
    daemon(a);
    daemon(b);
    ASSERT_TRUE(kernel_route(b, "2001:db8:a::/64", lab->link_local(a, "ab"), "ba"));
    // C's request at start is answered with B's whole table.
    pid_t dc = daemon(c);
    EXPECT_TRUE(kernel_route(c, "2001:db8:a::/64", lab->link_local(b, "bc"), "cb"))
        << lab->rip_routes(c);
    EXPECT_TRUE(dump_shows(
        dc, SIGUSR2, "prefix 2001:db8:a::/64 via " + lab->link_local(b, "bc") + " metric 3 "));
}

TEST_F(netns, NewAddressAndHangupPropagateAsTriggeredUpdate) {
    std::string a = lab->add_ns("a"), b = lab->add_ns("b");
    lab->link(a, "va", b, "vb");
    lab->stub(a, "sa", "2001:db8:a::1/64");
    pid_t da = daemon(a);
    daemon(b);
    ASSERT_TRUE(kernel_route(b, "2001:db8:a::/64", lab->link_local(a, "va"), "vb"));
    // An early alarm brings the first full update forward (triggered updates wait for
    // it); the timer clears the CHANGED state of A's own route.
    lab->signal(da, SIGALRM);
    ASSERT_TRUE(dump_shows(da, SIGUSR2,
                           "prefix 2001:db8:a::/64 via 2001:db8:a:: metric 1 timer 0 "
                           "if sa:1 state INTERFACE UP\n"));
    lab->ip(a, {"addr", "add", "2001:db8:c::1/64", "dev", "sa"});
    lab->signal(da, SIGHUP);
    // Before the next full update (at least 15 seconds away).
    EXPECT_TRUE(kernel_route(b, "2001:db8:c::/64", lab->link_local(a, "va"), "vb", 12s))
        << lab->rip_routes(b);
}

TEST_F(netns, NoInstallKeepsTheKernelClean) {
    std::string a = lab->add_ns("a"), b = lab->add_ns("b");
    lab->link(a, "va", b, "vb");
    lab->stub(a, "sa", "2001:db8:a::1/64");
    lab->stub(b, "sb", "2001:db8:b::1/64");
    pid_t da = daemon(a, {"-n"});
    daemon(b);
    ASSERT_TRUE(dump_shows(da, SIGUSR2, "prefix 2001:db8:b::/64 via "));
    EXPECT_TRUE(kernel_route(b, "2001:db8:a::/64", lab->link_local(a, "va"), "vb"));
    EXPECT_EQ(lab->rip_routes(a), "");
}

TEST_F(netns, QuietDaemonSendsNoResponses) {
    std::string a = lab->add_ns("a"), b = lab->add_ns("b");
    lab->link(a, "va", b, "vb");
    lab->stub(a, "sa", "2001:db8:a::1/64");
    lab->stub(b, "sb", "2001:db8:b::1/64");
    pid_t db = daemon(b);
    ASSERT_TRUE(dump_shows(db, SIGUSR1, "interface vb:\n"));
    pid_t da = daemon(a, {"-q"});
    // A's request was answered by B; A itself sent only that request.
    ASSERT_TRUE(dump_shows(da, SIGUSR1,
                           "interface va:\n\tflags  UP\n\tpackets received 1\n"
                           "\tpackets sent 1\n"));
    lab->signal(db, SIGALRM);  // B's full update reaches A too
    ASSERT_TRUE(dump_shows(da, SIGUSR1,
                           "interface va:\n\tflags  UP\n\tpackets received 2\n"
                           "\tpackets sent 1\n"));
    EXPECT_EQ(lab->rip_routes(a), "");  // a quiet daemon learns nothing either
    EXPECT_EQ(lab->rip_routes(b), "");
}

TEST_F(netns, ActionTraceToStandardOutputInTheForeground) {
    std::string a = lab->add_ns("a"), b = lab->add_ns("b");
    lab->link(a, "va", b, "vb");
    lab->stub(a, "sa", "2001:db8:a::1/64");
    std::string out = lab->dir() + "/a.out";
    pid_t da = lab->start(a, {testkit::bin_path("in.vectord"), "-v", "-T"}, out);
    ASSERT_TRUE(handles_signals(da));
    EXPECT_NE(testkit::read_file(out).find(" ADD prefix 2001:db8:a::/64 via 2001:db8:a:: metric 1 "
                                           "if sa:1 state INTERFACE|CHANGED UP\n"),
              std::string::npos)
        << testkit::read_file(out);
    // Still in the foreground: the process started is the daemon, and it runs on.
    EXPECT_EQ(lab->wait(da, 200), -1);
    lab->signal(da, SIGTERM);
    EXPECT_EQ(lab->wait(da), 0);
}

// A restart over the routes an earlier instance left in the kernel (SIGTERM leaves them,
// SIGKILL too): while A is gone, B's prefix moves to C and B's other prefix goes away.
// The restarted A holds exactly the routes its neighbours give: the moved prefix through
// C alone (one next hop, not beside the stale one through B), the vanished one not at all.
class netns_restart : public netns, public ::testing::WithParamInterface<int> {};

TEST_P(netns_restart, KernelHoldsExactlyTheNewRoutes) {
    std::string a = lab->add_ns("a"), b = lab->add_ns("b"), c = lab->add_ns("c");
    lab->link(a, "ab", b, "ba");
    lab->link(a, "ac", c, "ca");
    lab->stub(b, "sb", "2001:db8:b::1/64");
    lab->stub(b, "se", "2001:db8:e::1/64");
    pid_t da = daemon(a), db = daemon(b), dc = daemon(c);
    std::string ll_b = lab->link_local(b, "ba"), ll_c = lab->link_local(c, "ca");
    ASSERT_TRUE(kernel_route(a, "2001:db8:b::/64", ll_b, "ab")) << lab->rip_routes(a);
    ASSERT_TRUE(kernel_route(a, "2001:db8:e::/64", ll_b, "ab")) << lab->rip_routes(a);

    lab->signal(da, GetParam());
    lab->wait(da);
    ASSERT_NE(lab->rip_routes(a).find("2001:db8:e::/64 via " + ll_b), std::string::npos)
        << "the earlier instance left its routes: " << lab->rip_routes(a);
    lab->ip(b, {"addr", "del", "2001:db8:b::1/64", "dev", "sb"});
    lab->ip(b, {"addr", "del", "2001:db8:e::1/64", "dev", "se"});
    lab->stub(c, "sc", "2001:db8:b::1/64");
    lab->signal(db, SIGHUP);
    lab->signal(dc, SIGHUP);
    ASSERT_TRUE(dump_shows(db, SIGUSR2, "prefix 2001:db8:b::/64 via 2001:db8:b:: metric 16"));
    ASSERT_TRUE(dump_shows(db, SIGUSR2, "prefix 2001:db8:e::/64 via 2001:db8:e:: metric 16"));
    ASSERT_TRUE(dump_shows(dc, SIGUSR2, "prefix 2001:db8:b::/64 via 2001:db8:b:: metric 1 "));

    daemon(a);
    ASSERT_TRUE(kernel_route(a, "2001:db8:b::/64", ll_c, "ac")) << lab->rip_routes(a);
    EXPECT_EQ(lab->ip(a, {"-6", "route", "show", "2001:db8:b::/64"}),
              "2001:db8:b::/64 via " + ll_c + " dev ac proto rip metric 1024 pref medium\n");
    EXPECT_EQ(lab->rip_routes(a).find("2001:db8:e::/64"), std::string::npos) << lab->rip_routes(a);
}

INSTANTIATE_TEST_SUITE_P(netns, netns_restart, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) {
                             return info.param == SIGTERM ? "AfterSigterm" : "AfterSigkill";
                         });

// A big table crosses from daemon to daemon: the 20,000 routes a probe gives A reach B's
// kernel through A's answer to B's request at start, one burst of 278 datagrams; A's
// withdrawal at SIGTERM, as big a burst, takes them all out of B's kernel again.
TEST_F(netns, BigTableReachesTheNextKernel) {
    std::string p = lab->add_ns("p"), a = lab->add_ns("a"), b = lab->add_ns("b");
    lab->link(a, "ab", b, "ba");
    pid_t da = flooded_daemon(p, a, 20000);
    ASSERT_GT(da, 0);
    std::size_t n = 0;
    pid_t db = daemon(b);
    EXPECT_TRUE(testkit::eventually([&] { return (n = rip_route_count(b)) == 20000; }, 30s, 200ms))
        << n << " routes in B's kernel";
    lab->signal(da, SIGTERM);
    EXPECT_EQ(lab->wait(da), 0);
    EXPECT_TRUE(testkit::eventually([&] { return (n = rip_route_count(b)) == 0; }, 30s, 200ms))
        << n << " routes still in B's kernel";
    lab->signal(db, SIGTERM);
    EXPECT_EQ(lab->wait(db), 0);
}

// SIGTERM while the daemon takes in a big table and passes it on: it ends at once with
// status 0, and its withdrawal takes every route it gave the next router out of that
// router's kernel.
TEST_F(netns, TermWhileTakingInABigTable) {
    std::string p = lab->add_ns("p"), a = lab->add_ns("a"), b = lab->add_ns("b");
    lab->link(p, "vp", a, "pa");
    lab->link(a, "ab", b, "ba");
    pid_t da = daemon(a);
    pid_t db = daemon(b);
    ASSERT_TRUE(dump_shows(da, SIGUSR1, "interface pa:\n"));
    ASSERT_TRUE(dump_shows(db, SIGUSR1, "interface ba:\n"));
    // An early alarm brings A's first full update forward (triggered updates wait for it).
    lab->signal(da, SIGALRM);
    pid_t probe = lab->start(
        p, {testkit::build_dir() + "/tests/vectord-probe", "vp", "flood", "20000", "100"},
        lab->dir() + "/probe.out");
    std::size_t n = 0;
    ASSERT_TRUE(testkit::eventually([&] { return (n = rip_route_count(b)) > 0; }, 20s, 20ms));
    lab->signal(da, SIGTERM);
    EXPECT_EQ(lab->wait(da), 0);
    lab->wait(probe);
    EXPECT_TRUE(testkit::eventually([&] { return (n = rip_route_count(b)) == 0; }, 30s, 200ms))
        << n << " routes still in B's kernel";
}

// Dump signals in a storm while the daemon takes in a big table: every dump completes
// and the daemon neither hangs nor loses a route (a dump written while the daemon was
// allocating memory for the routes would deadlock it).
TEST_F(netns, DumpSignalsDuringABigTable) {
    std::string p = lab->add_ns("p"), a = lab->add_ns("a");
    lab->link(p, "vp", a, "pa");
    pid_t da = daemon(a);
    ASSERT_TRUE(dump_shows(da, SIGUSR1, "interface pa:\n"));
    pid_t probe = lab->start(
        p, {testkit::build_dir() + "/tests/vectord-probe", "vp", "flood", "20000", "100"},
        lab->dir() + "/probe.out");
    // Three seconds of signals, one every 200 microseconds (the storm's pace; nothing is
    // waited for here).
    auto until = std::chrono::steady_clock::now() + 3s;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        lab->signal(da, i % 8 ? SIGUSR1 : SIGUSR2);
        std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(lab->wait(probe), 0);
    std::size_t n = 0;
    EXPECT_TRUE(testkit::eventually([&] { return (n = rip_route_count(a)) == 20000; }, 30s, 200ms))
        << n << " routes in A's kernel";
    std::string marker = logs[da];
    std::size_t before = testkit::read_file(marker).size();
    lab->signal(da, SIGUSR1);
    EXPECT_TRUE(
        testkit::eventually([&] { return testkit::read_file(marker).size() > before; }, 10s, 20ms))
        << "the daemon no longer answers a dump signal";
}

// The daemon needs no root, only the three capabilities its service unit gives it: as
// the user nobody with those alone it enters a neighbour's route in the kernel and its
// socket gets the big receive buffer.
TEST_F(netns, RunsWithTheServiceUnitsCapabilitiesAlone) {
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
    std::string a = lab->add_ns("a"), b = lab->add_ns("b");
    lab->link(a, "ab", b, "ba");
    lab->stub(b, "sb", "2001:db8:b::1/64");
    const std::string caps = "+net_admin,+net_raw,+net_bind_service";
    pid_t da = lab->start(a,
                          {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                           "--inh-caps=" + caps, "--ambient-caps=" + caps,
                           "--bounding-set=-all," + caps, testkit::bin_path("in.vectord"), "-T"},
                          lab->dir() + "/a.out");
    ASSERT_TRUE(handles_signals(da)) << testkit::read_file(lab->dir() + "/a.out");
    daemon(b);
    EXPECT_TRUE(kernel_route(a, "2001:db8:b::/64", lab->link_local(b, "ba"), "ab"))
        << lab->rip_routes(a) << testkit::read_file(lab->dir() + "/a.out");
    std::string sockets = run_output({"/usr/sbin/ip", "netns", "exec", a, "ss", "-uamn"});
    EXPECT_NE(sockets.find("rb16777216"), std::string::npos) << sockets;
    lab->signal(da, SIGTERM);
    EXPECT_EQ(lab->wait(da), 0);
}

// A probe neighbour advertises a prefix to the daemon, then asks for the whole table
// from port 521: the route learned over that link comes back poisoned, or not at all
// with -P.
class netns_poison : public netns, public ::testing::WithParamInterface<bool> {};

TEST_P(netns_poison, SplitHorizon) {
    bool omit = GetParam();
    std::string a = lab->add_ns("a"), p = lab->add_ns("p");
    lab->link(a, "va", p, "vp");
    lab->stub(a, "sa", "2001:db8:a::1/64");
    pid_t da = daemon(a, omit ? std::vector<std::string>{"-P"} : std::vector<std::string>{});
    ASSERT_TRUE(dump_shows(da, SIGUSR1, "interface va:\n"));
    bool ok = false;
    std::string answer;
    ASSERT_TRUE(testkit::eventually(
        [&] {
            answer = run_output(
                {"/usr/sbin/ip", "netns", "exec", p, testkit::build_dir() + "/tests/vectord-probe",
                 "vp", "advertise", "2001:db8:f::/64", "request"},
                &ok);
            return ok && answer.find("2001:db8:a::/64") != std::string::npos;
        },
        20s, 200ms))
        << answer;
    EXPECT_NE(answer.find("2001:db8:a::/64 1\n"), std::string::npos) << answer;
    if (omit)
        EXPECT_EQ(answer.find("2001:db8:f::/64"), std::string::npos) << answer;
    else
        EXPECT_NE(answer.find("2001:db8:f::/64 16\n"), std::string::npos) << answer;
    EXPECT_TRUE(dump_shows(
        da, SIGUSR2, "prefix 2001:db8:f::/64 via " + lab->link_local(p, "vp") + " metric 2 "));
}

INSTANTIATE_TEST_SUITE_P(netns, netns_poison, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Omit" : "Poison"; });

// A big table reaches a neighbour of another make whose receive buffer holds only a few
// dozen datagrams: BIRD's kernel gets all 20,000 routes of our full update, since the
// update is paced.
TEST_F(netns, BigTableReachesBird) {
    if (access(BIRD, X_OK) != 0) GTEST_SKIP() << "needs BIRD (Debian package bird2)";
    std::string p = lab->add_ns("p"), a = lab->add_ns("a"), c = lab->add_ns("c");
    lab->link(a, "ac", c, "ca");
    pid_t da = flooded_daemon(p, a, 20000);
    ASSERT_GT(da, 0);
    std::size_t n = 0;
    pid_t peer = start_bird(c,
                            "router id 10.0.0.2;\n"
                            "protocol device { scan time 1; }\n"
                            "protocol kernel { ipv6 { import none; export all; }; scan time 10; }\n"
                            "protocol rip ng ripng1 {\n"
                            "    ipv6 { import all; export none; };\n"
                            "    interface \"ca\" { update time 30; };\n"
                            "}\n");
    ASSERT_GT(peer, 0);
    // An early alarm brings A's first full update forward.
    lab->signal(da, SIGALRM);
    auto bird_routes = [&] {
        std::string text = lab->ip(c, {"-6", "route", "show", "proto", "bird"});
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    EXPECT_TRUE(testkit::eventually([&] { return (n = bird_routes()) == 20000; }, 30s, 200ms))
        << n << " routes in BIRD's kernel";
    lab->signal(peer, SIGTERM);
    lab->wait(peer);
}

// BIRD's RIPng, run as a black box in its own namespace, and our daemon route for each
// other, and a withdrawal on either side reaches the other.
TEST_F(netns, InteroperatesWithBird) {
    if (access(BIRD, X_OK) != 0) GTEST_SKIP() << "needs BIRD (Debian package bird2)";
    std::string a = lab->add_ns("a"), c = lab->add_ns("c");
    lab->link(a, "va", c, "vc");
    lab->stub(a, "sa", "2001:db8:a::1/64");
    lab->stub(c, "sc", "2001:db8:c::1/64");
    pid_t peer = start_bird(c,
                            "router id 10.0.0.2;\n"
                            "protocol device { scan time 1; }\n"
                            "protocol direct { ipv6; interface \"sc\"; }\n"
                            "protocol kernel {\n"
                            "    ipv6 { import none; export where source = RTS_RIP; };\n"
                            "    scan time 1;\n"
                            "}\n"
                            "protocol rip ng ripng1 {\n"
                            "    ipv6 { import all; export all; };\n"
                            "    interface \"vc\" { update time 5; };\n"
                            "}\n");
    ASSERT_GT(peer, 0);
    pid_t da = daemon(a);
    std::string ll_a = lab->link_local(a, "va"), ll_c = lab->link_local(c, "vc");
    EXPECT_TRUE(kernel_route(a, "2001:db8:c::/64", ll_c, "va")) << lab->rip_routes(a);
    EXPECT_TRUE(kernel_route(c, "2001:db8:a::/64", ll_a, "vc", 15s, "bird"))
        << run_output({BIRDC, "-s", bird_ctl, "show", "route"});

    // BIRD withdraws its prefix: our kernel loses the route.
    lab->ip(c, {"addr", "del", "2001:db8:c::1/64", "dev", "sc"});
    EXPECT_TRUE(kernel_route_gone(a, "2001:db8:c::/64", 15s)) << lab->rip_routes(a);
    // Ours goes away: BIRD's kernel loses our prefix.
    lab->signal(da, SIGTERM);
    EXPECT_EQ(lab->wait(da), 0);
    EXPECT_TRUE(testkit::eventually(
        [&] {
            return lab->ip(c, {"-6", "route", "show", "proto", "bird"}).find("2001:db8:a::/64") ==
                   std::string::npos;
        },
        15s, 100ms));
    lab->signal(peer, SIGTERM);
    lab->wait(peer);
}

}  // namespace
}  // namespace vectord::testing
