// Test fixtures for certvault: certificates from the openssl command, private stores.
#include "certvault/testing/test_certs.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/handle/unique_dir.h"

// Gives the certvault tests certificates made by a shell script and stores of their own to run the
// program on. test_certs is built once and shared, while each test_store has its own directory,
// which the program is pointed at through the environment.
const test_certs& test_certs::get() {
    static const test_certs certs;
    return certs;
}

test_certs::test_certs() {
    std::string data = testkit::source_dir() + "/src/certvault/testing";
    testkit::run_options o;
    o.args = {data + "/make-certs.sh", data + "/ext.cnf"};
    o.cwd = dir_.path();
    o.timeout = std::chrono::seconds(120);
    auto r = testkit::run("/bin/sh", o);
    // ADD_FAILURE does not stop the construction, so the tests go on with whatever files were
    // made.
    if (r.status != 0) ADD_FAILURE() << "making the test certificates failed: " << r.err;
}

std::string test_certs::openssl(const std::vector<std::string>& args) const {
    testkit::run_options o;
    o.args = args;
    o.cwd = dir_.path();
    auto r = testkit::run("/usr/bin/openssl", o);
    return r.status == 0 ? r.out : "";
}

test_store::test_store() = default;

testkit::run_result test_store::run(const std::vector<std::string>& args,
                                    const std::string& input) const {
    testkit::run_options o;
    o.args = args;
    o.input = input;
    o.cwd = dir_.path();
    o.env = {{"IKE_CERTSTORE", root()}, {"LC_ALL", "C"}};
    return testkit::run(testkit::bin_path("certvault"), o);
}

testkit::run_result test_store::run_to_full(const std::vector<std::string>& args) const {
    testkit::run_options o;
    // The shell takes the first word after the script as $0, so the program's path goes there and
    // `args` become "$@". With exec, the status returned is the program's own.
    o.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", testkit::bin_path("certvault")};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = dir_.path();
    o.env = {{"IKE_CERTSTORE", root()}, {"LC_ALL", "C"}};
    return testkit::run("/bin/sh", o);
}

void test_store::add(const std::string& file) const {
    auto r = run({"-a", "-i", file});
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    EXPECT_EQ(r.err, "");
}

std::vector<std::string> test_store::slots() const {
    std::vector<std::string> out;
    handle::unique_dir d(::opendir((root() + "/publickeys").c_str()));
    // A store whose directory does not exist yet gives the same empty list as one without
    // certificates.
    if (!d) return out;
    while (const dirent* e = ::readdir(d.get()))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            out.push_back(e->d_name);
    // readdir gives names in no fixed order, so they are sorted for comparison.
    std::sort(out.begin(), out.end());
    return out;
}
