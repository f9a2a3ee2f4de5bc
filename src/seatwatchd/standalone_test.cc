// seatwatchd started by hand: it detaches, registers versions 3 and 2 with a private
// rpcbind, and answers rpcinfo, the system's rusers client and our own client.  All of
// it runs in namespaces of the test's own (mounts, network, processes), so the
// machine's rpcbind and devices stay untouched and nothing outlives the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "seatwatchd/testing/scenario_output.h"
#include "seatwatchd/testing/utmpx_fixture.h"
#include "testing/run_program.h"

namespace {

using namespace seatwatch_fixture;

// Starts rpcbind on a private /run and the daemon on a private /dev whose terminal
// devices the test dates, then asks every client; each answer in its own section.
const std::string scenario = std::string(private_world) + R"(
echo "== start"
SEATWATCHD_UTMPX="$DB" "$DAEMON" </dev/null
echo "status $?"
ready udp 100002 3
echo "== rpcinfo"
rpcinfo -T udp localhost 100002 2
rpcinfo -T udp localhost 100002 3
rpcinfo -T tcp localhost 100002 3
echo "== rusers"
TZ=UTC rusers -l localhost
echo "status $?"
echo "== hang-up"
port=$(rpcinfo -p localhost | awk '$1 == 100002 && $2 == 3 && $3 == "tcp" { print $4; exit }')
for i in $(seq 20); do "$QUERY" -p "$port" -H 2 localhost 3 2 || echo "send failed"; done
for t in udp tcp; do
  for v in 2 3; do
    for p in 1 2 3; do
      echo "== $t $v $p"
      "$QUERY" -t $t localhost $v $p
    done
  done
done
exit 0
)";

TEST(StandaloneTest, RegistersWithRpcbindAndAnswersRealClients) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for mount, network and process namespaces";
    for (const char* tool : {"unshare", "rpcbind", "rpcinfo", "rusers", "ip", "mknod"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";

    testkit::temp_dir dir;
    std::string db = dir.path() + "/utmp";
    write_utmpx(db, sample_logins());
    std::string script = dir.write("scenario.sh", scenario);
    testkit::run_options o;
    o.args = {"-m", "-n", "-p", "-f", "--mount-proc", "--propagation", "private", "sh", script};
    o.env = {{"DB", db},
             {"DAEMON", testkit::bin_path("seatwatchd")},
             {"QUERY", testkit::build_dir() + "/tests/seatwatch-query"}};
    o.timeout = std::chrono::seconds(60);
    testkit::run_result r = testkit::run("/usr/bin/unshare", o);
    if (r.status == 3 || r.status == 1)
        GTEST_SKIP() << "no private namespaces here: " << r.out << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // The parent returns at once; the detached child serves.
    EXPECT_EQ(section(r.out, "start"), std::vector<std::string>{"status 0"});
    EXPECT_EQ(section(r.out, "rpcinfo"),
              (std::vector<std::string>{"program 100002 version 2 ready and waiting",
                                        "program 100002 version 3 ready and waiting",
                                        "program 100002 version 3 ready and waiting"}));

    // Clients that pipeline two calls and hang up before the replies do not stop it:
    // it answers every query below.
    EXPECT_EQ(section(r.out, "hang-up"), std::vector<std::string>{});

    // The system's client speaks version 2: 8-character names and lines, 16 of host.
    std::vector<std::string> rusers = section(r.out, "rusers");
    ASSERT_EQ(rusers.size(), 4u) << r.out;
    EXPECT_EQ(rusers[3], "status 0");
    EXPECT_EQ(rusers[0].rfind("alice    localhost:pts/901 ", 0), 0u) << rusers[0];
    EXPECT_NE(rusers[0].find(" Nov 14 22:13 "), std::string::npos) << rusers[0];
    EXPECT_NE(rusers[0].find(":60 (client.example.n)"), std::string::npos) << rusers[0];
    EXPECT_EQ(rusers[1].rfind("dave     localhost:console ", 0), 0u) << rusers[1];
    EXPECT_NE(rusers[1].find(":05"), std::string::npos) << rusers[1];
    EXPECT_EQ(rusers[2].rfind("erin_has localhost:pts/9031", 0), 0u) << rusers[2];
    EXPECT_NE(rusers[2].find("(abcdefghijklmnop)"), std::string::npos) << rusers[2];

    std::string t = std::to_string(sample_time);
    auto at = [](int d) { return std::to_string(sample_time + d); };
    std::string unknown = "2147483647";
    std::vector<std::string> v3_users = {"alice|pts/901|client.example.net|7|" + t + "|60",
                                         "dave|console||7|" + at(4) + "|5",
                                         "erin_has_a_thirty_two_char_name!|pts/90312345|" +
                                             long_host() + "|7|" + at(5) + "|" + unknown};
    std::vector<std::string> v3_all = {v3_users[0],
                                       "LOGIN|tty71||6|" + at(1) + "|" + unknown,
                                       "bob|pts/902||7|" + at(2) + "|" + unknown,
                                       v3_users[1],
                                       v3_users[2],
                                       "frank|pts/905||8|" + at(7) + "|" + unknown};
    for (std::string transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport + r.err);
        EXPECT_EQ(section(r.out, transport + " 2 1"), std::vector<std::string>{"3"});
        EXPECT_EQ(section(r.out, transport + " 3 1"), std::vector<std::string>{"3"});
        EXPECT_EQ(section(r.out, transport + " 3 2"), v3_users) << transport;
        EXPECT_EQ(section(r.out, transport + " 3 3"), v3_all) << transport;
        EXPECT_EQ(section(r.out, transport + " 2 2").size(), 3u) << transport;
        EXPECT_EQ(section(r.out, transport + " 2 3").size(), 6u) << transport;
    }
    EXPECT_EQ(section(r.out, "udp 2 2")[0], "pts/901|alice|client.example.n|" + t + "|60");
}

}  // namespace
