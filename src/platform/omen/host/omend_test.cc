// omend: its status, the look-up of modules by name, and its event input, with a real
// module loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The host's status and input: a module it cannot find, load or start fails the run (the
// others still run); a bare module name is looked up in the module directory; an event
// line too long for a record is reported with its number.
TEST(Omend, StatusAndModuleLookUp) {
    const std::string host = std::string(OMEND_TEST_DIR) + "/omend_capture";
    const std::string module = testkit::lib_path("nodelink_mod.so");
    testkit::temp_dir dir;
    std::vector<std::pair<std::string, std::string>> env = {
        {"NODELINK_CHANNEL", dir.path() + "/channel"},
        {"NODELINKD", "/nonexistent"},
        {"SYSLOG_CAPTURE", dir.path() + "/syslog"},
        {"OMEND_MODULE_PATH", dir.path() + ":" + fs::path(module).parent_path().string()}};
    auto run = [&](std::vector<std::string> args, const std::string& input = "") {
        testkit::run_options o;
        o.args = std::move(args);
        o.env = env;
        o.input = input;
        o.timeout = 60s;
        return testkit::run(host, o);
    };
    dir.write("plain.so", "not an object\n");
    struct row {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err_has;
    } rows[] = {
        {{"-n", "0", "nodelink_mod"}, "", 0, ""},
        {{"-n", "0", "nodelink_mod.so"}, "", 0, ""},
        {{"-n", "0", "no_such_module"}, "", 1, "omend: cannot find module no_such_module\n"},
        {{"-n", "0", dir.path() + "/absent.so"}, "", 1, "omend: cannot load " + dir.path()},
        {{"-n", "0", "plain", "nodelink_mod"}, "", 1, "omend: cannot load plain: "},
        {{"-e", "-", "nodelink_mod"},
         "EC_other a b\nEC_other c " + std::string(70000, 'x') + "\nEC_other d e\n",
         1,
         "omend: standard input: line 2: event data of 70000 bytes is longer than "},
    };
    for (const row& r : rows) {
        auto got = run(r.args, r.input);
        EXPECT_EQ(got.status, r.status) << r.args.back() << ": " << got.err;
        if (r.err_has.empty())
            EXPECT_EQ(got.err, "") << r.args.back();
        else
            EXPECT_NE(got.err.find(r.err_has), std::string::npos) << got.err;
    }
}

// The subscriber's report that cannot be written is a failure.
TEST(Omensub, LostOutputIsAWriteError) {
    testkit::temp_dir dir;
    testkit::run_options o;
    o.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", std::string(OMEND_TEST_DIR) + "/omensub",
              dir.path() + "/channel", "0"};
    auto r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.err, "omensub: write error: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
