// The shipped systemd units, carried out as the service framework would: the socket
// units' start steps register the units' ports with a private rpcbind, the service
// runs on each socket as an unprivileged user with the unit's environment, the
// system's rusers client and our own client find it through the binder, and the stop
// steps remove the registrations.  All of it in namespaces of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "seatwatchd/testing/scenario_output.h"
#include "seatwatchd/testing/utmpx_fixture.h"
#include "testing/run_program.h"

namespace {

using namespace seatwatch_fixture;

// The value of the first `key=` line of the unit file `path`; empty when none.
std::string unit_value(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    ADD_FAILURE() << path << " has no " << key;
    return "";
}

// The framework's part: rpcbind on a private /run, terminal devices on a private /dev;
// each socket unit's start step, the services on their sockets, the clients, then the
// services stopped and each unit's stop step.
const std::string scenario =
    std::string(private_world) + R"(cp "$DB" /run/utmp && chmod 644 /run/utmp
registered() { rpcinfo localhost | awk '$1 == 100002 { print $2, $3, $4 }' | sort; }
echo "== start"
$UDP_START; echo "status $?"
$TCP_START; echo "status $?"
echo "== registered"
registered
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all"
"$ACTIVATE" udp "$UDP_PORT" /usr/bin/env $UDP_ENV SEATWATCHD_UTMPX=/run/utmp $as_nobody $UDP_EXEC &
udp_service=$!
"$ACTIVATE" tcp "$TCP_PORT" /usr/bin/env $TCP_ENV SEATWATCHD_UTMPX=/run/utmp $as_nobody $TCP_EXEC &
tcp_service=$!
ready tcp 100002 3
echo "== rusers"
TZ=UTC rusers -l localhost
echo "status $?"
echo "== tcp"
"$QUERY" -t tcp localhost 3 2
echo "== users"
ps -o user= -p $(pgrep -d, -x seatwatchd) | sort -u
kill $udp_service $tcp_service
wait $udp_service $tcp_service
echo "== stop"
$UDP_STOP; echo "status $?"
$TCP_STOP; echo "status $?"
echo "== after"
registered
exit 0
)";

TEST(UnitsTest, SocketUnitsRegisterTheServiceForTheSystemsClient) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for mount, network and process namespaces";
    for (const char* tool : {"unshare", "rpcbind", "rpcinfo", "rusers", "ip", "mknod", "setpriv"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";

    std::string units = testkit::build_dir() + "/src/seatwatchd/units/";
    std::string service = units + "seatwatchd@.service";
    testkit::temp_dir dir;
    std::string db = dir.path() + "/utmp";
    write_utmpx(db, sample_logins());
    testkit::run_options o;
    o.env = {{"DB", db},
             {"ACTIVATE", testkit::build_dir() + "/tests/seatwatch-activate"},
             {"QUERY", testkit::build_dir() + "/tests/seatwatch-query"}};
    for (std::string t : {"udp", "tcp"}) {
        std::string socket = units + "seatwatchd-" + t + ".socket";
        std::string upper = t == "udp" ? "UDP" : "TCP";
        std::string stop = unit_value(socket, "ExecStopPost");
        if (!stop.empty() && stop[0] == '-') stop.erase(0, 1);  // failure ignored
        std::string env = unit_value(service, "Environment");
        for (size_t at; (at = env.find("%i")) != std::string::npos;) env.replace(at, 2, t);
        o.env.push_back(
            {upper + "_PORT", unit_value(socket, t == "udp" ? "ListenDatagram" : "ListenStream")});
        o.env.push_back({upper + "_START", unit_value(socket, "ExecStartPost")});
        o.env.push_back({upper + "_STOP", stop});
        o.env.push_back({upper + "_EXEC", unit_value(service, "ExecStart")});
        o.env.push_back({upper + "_ENV", env});
        EXPECT_EQ(unit_value(socket, "Service"), "seatwatchd@" + t + ".service");
    }
    std::string script = dir.write("scenario.sh", scenario);
    o.args = {"-m", "-n", "-p", "-f", "--mount-proc", "--propagation", "private", "sh", script};
    o.timeout = std::chrono::seconds(60);
    testkit::run_result r = testkit::run("/usr/bin/unshare", o);
    if (r.status == 3 || r.status == 1)
        GTEST_SKIP() << "no private namespaces here: " << r.out << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    EXPECT_EQ(section(r.out, "start"), (std::vector<std::string>{"status 0", "status 0"}));
    EXPECT_EQ(
        section(r.out, "registered"),
        (std::vector<std::string>{"2 tcp 0.0.0.0.3.234", "2 tcp6 ::.3.234", "2 udp 0.0.0.0.3.234",
                                  "2 udp6 ::.3.234", "3 tcp 0.0.0.0.3.234", "3 tcp6 ::.3.234",
                                  "3 udp 0.0.0.0.3.234", "3 udp6 ::.3.234"}))
        << r.out << r.err;

    // The system's client asks the binder, and gets version 2 over UDP.
    std::vector<std::string> rusers = section(r.out, "rusers");
    ASSERT_EQ(rusers.size(), 4u) << r.out << r.err;
    EXPECT_EQ(rusers[0].rfind("alice    localhost:pts/901 ", 0), 0u) << rusers[0];
    EXPECT_NE(rusers[0].find(":60 (client.example.n)"), std::string::npos) << rusers[0];
    EXPECT_EQ(rusers[1].rfind("dave     localhost:console ", 0), 0u) << rusers[1];
    EXPECT_EQ(rusers[2].rfind("erin_has localhost:pts/9031", 0), 0u) << rusers[2];
    EXPECT_EQ(rusers[3], "status 0");
    std::vector<std::string> tcp = section(r.out, "tcp");
    ASSERT_EQ(tcp.size(), 3u) << r.out << r.err;
    EXPECT_EQ(tcp[0], "alice|pts/901|client.example.net|7|" + std::to_string(sample_time) + "|60");
    // The services ran without privilege.
    EXPECT_EQ(section(r.out, "users"), std::vector<std::string>{"nobody"});

    // Stopped, the sockets leave nothing registered.
    EXPECT_EQ(section(r.out, "stop"), (std::vector<std::string>{"status 0", "status 0"}));
    EXPECT_EQ(section(r.out, "after"), std::vector<std::string>{}) << r.out << r.err;
}

}  // namespace
