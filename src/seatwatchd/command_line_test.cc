// seatwatchd's command line and its start-up failures: each is said on standard error
// with a failure status before anything detaches.  Run without a binder to reach (a
// network and a /run of their own) where the machine allows, so that nothing the test
// starts could register with the machine's rpcbind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

// A shell line that runs "$0" "$@" with no rpcbind to reach, when root can make one.
const char* isolated = R"(mount -t tmpfs tmpfs /run && ip link set lo up || exit 3
exec "$0" "$@")";

testkit::run_result run_daemon(const std::vector<std::string>& args) {
    testkit::run_options o;
    o.timeout = std::chrono::seconds(30);
    if (geteuid() != 0) {
        o.args = args;
        return testkit::run(testkit::bin_path("seatwatchd"), o);
    }
    o.args = {"-m",      "-n", "-p", "-f",     "--propagation",
              "private", "sh", "-c", isolated, testkit::bin_path("seatwatchd")};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return testkit::run("/usr/bin/unshare", o);
}

TEST(CommandLineTest, UsageErrorsAreSaidAndFail) {
    const std::vector<std::vector<std::string>> rows = {
        {"--help"},
        {"-x"},
        {"extra"},
        {"-r"},
        {"-r", "udp"},
        {"-u"},
        {"-u", "udp", "1"},
        {"-r", "-u", "udp"},
        {"-r", "sctp", "1002"},
        {"-u", "icmp"},
        {"-r", "udp", "0"},
        {"-r", "udp", "65536"},
        {"-r", "udp", "+5"},
        {"-r", "udp", "10x"},
    };
    for (const auto& args : rows) {
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        testkit::run_result r = run_daemon(args);
        if (r.status == 3) GTEST_SKIP() << "no private namespaces here: " << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "usage: seatwatchd [-r transport port | -u transport]\n");
    }
}

TEST(CommandLineTest, WithoutRpcbindTheStartFailsBeforeDetaching) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network without rpcbind";
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{},
         "seatwatchd: unable to create (RUSERSPROG, RUSERSVERS_3) for netpath. (rpcbind: RPC: "
         "Remote system error - Connection refused)\n"},
        {{"-r", "udp", "1002"}, "seatwatchd: cannot register with rpcbind for udp\n"},
        {{"-r", "tcp", "1002"}, "seatwatchd: cannot register with rpcbind for tcp\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.empty() ? "standalone" : r.args[0] + " " + r.args[1]);
        testkit::run_result got = run_daemon(r.args);
        if (got.status == 3) GTEST_SKIP() << "no private namespaces here: " << got.err;
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, r.err);
        EXPECT_FALSE(got.timed_out);
    }
}

}  // namespace
