// sysdiag end to end: what reaches the library, usage errors, the real report.
#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace {

// Runs the built sysdiag program as a child process and checks its output, error text and exit
// status. The parameterized cases and the usage test set LD_LIBRARY_PATH so that a stub library is
// loaded, which prints the call it received. The last test drops that variable and checks a real
// report.
struct call_case {
    std::vector<std::string> args;
    std::string argv0;
    std::string status_env;
    std::string expected_call;
    int expected_status;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of call_case;
// failures then show the command line.
void PrintTo(const call_case& c, std::ostream* os) {
    *os << "sysdiag";
    for (const auto& a : c.args) *os << ' ' << a;
}

class SysdiagCall : public testing::TestWithParam<call_case> {};

TEST_P(SysdiagCall, PassesOptionsAndReturnsTheLibraryResult) {
    const auto& c = GetParam();
    testkit::run_options o;
    o.args = c.args;
    o.argv0 = c.argv0;
    // The stub returns this number, which lets a case check that the library's result becomes the
    // exit status.
    o.env = {{"LD_LIBRARY_PATH", STUB_DIR}, {"SYSDIAG_STUB_STATUS", c.status_env}};
    auto r = testkit::run(testkit::bin_path("sysdiag"), o);
    EXPECT_EQ(r.out, c.expected_call);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.expected_status);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SysdiagCall,
    testing::Values(
        call_case{{}, "", "0", "sysdiag_prominfo(0, \"sysdiag\", 0, 1)\n", 0},
        call_case{{"-v", "-v"}, "", "0", "sysdiag_prominfo(2, \"sysdiag\", 0, 1)\n", 0},
        call_case{{"-vlv"}, "", "0", "sysdiag_prominfo(2, \"sysdiag\", 1, 1)\n", 0},
        call_case{
            {"-l"}, "/usr/platform/bin/diag", "0", "sysdiag_prominfo(0, \"diag\", 1, 1)\n", 0},
        call_case{{"operand", "-v"}, "", "0", "sysdiag_prominfo(0, \"sysdiag\", 0, 1)\n", 0},
        call_case{{"-v"}, "", "3", "sysdiag_prominfo(1, \"sysdiag\", 0, 1)\n", 3}));

TEST(Sysdiag, UnknownOptionIsUsageWithoutCallingTheLibrary) {
    for (auto args : {std::vector<std::string>{"-x"}, {"-v", "-q", "-l"}}) {
        testkit::run_options o;
        o.args = args;
        o.argv0 = "/sbin/sysdiag";
        o.env = {{"LD_LIBRARY_PATH", STUB_DIR}, {"LC_ALL", "en_US.UTF-8"}};
        auto r = testkit::run(testkit::bin_path("sysdiag"), o);
        // The stub prints every call, so empty output proves the library was not reached, even
        // when a valid -v came first.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "sysdiag [ -v ] [ -l ]\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Sysdiag, ReportsThisMachine) {
    testkit::run_options o;
    o.args = {"-v"};
    // An inherited library path could otherwise bring in the stub instead of the real library.
    o.unset_env = {"LD_LIBRARY_PATH"};
    auto r = testkit::run(testkit::bin_path("sysdiag"), o);
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("System Configuration: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" Processors "), std::string::npos);
    EXPECT_NE(r.out.find(" Caches of processor 0 "), std::string::npos);

    // A report that cannot be written is no success.
    o.args = {"-c", "exec \"$0\" -v >/dev/full", testkit::bin_path("sysdiag")};
    // With sh -c, the argument after the script becomes $0, here the sysdiag path. Writes to
    // /dev/full fail with ENOSPC, which has to turn the report's status into 1.
    auto full = testkit::run("/bin/sh", o);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "sysdiag: write error: No space left on device\n");
}

}  // namespace
