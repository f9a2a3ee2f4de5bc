// Tests of the command line: usage errors end the program before it touches the
// network.
#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace {

// Runs the built program with bad command lines and compares its exit status, stderr and stdout
// with what is expected. The helper rebuilds the usage text from the program's path, and the test
// walks a table that pairs argument lists with the exact stderr text.
std::string usage(const std::string& prog) {
    return "usage: " + prog + " [ -P ] [ -p port ] [ -q ] [ -s ] [ -t ] [ -v ] [<logfile>]\n";
}

TEST(cli, UsageErrors) {
    const std::string prog = testkit::bin_path("in.vectord");
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-g"}, usage(prog)},
        {{"-x"}, usage(prog)},
        {{"-v"}, "Need logfile with -v\n" + usage(prog)},
        {{"-p", "52x"}, usage(prog)},
        {{"-p", "70000"}, usage(prog)},
        {{"-p"}, usage(prog)},
    };
    for (const auto& c : cases) {
        testkit::run_options opts;
        opts.args = c.args;
        opts.argv0 = prog;
        testkit::run_result r = testkit::run(prog, opts);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "");
    }
    // The name is the one it was invoked by, a bare one too.
    testkit::run_options opts;
    opts.args = {"-g"};
    opts.argv0 = "vectord-by-another-name";
    testkit::run_result r = testkit::run(prog, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage("vectord-by-another-name"));
}

}  // namespace
