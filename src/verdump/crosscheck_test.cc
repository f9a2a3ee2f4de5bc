// verdump against readelf over a sample of this machine's real libraries and
// programs (bench/verdump/crosscheck goes over all of them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "crosscheck.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Every regular file under `dir` (recursively when `deep`) whose name passes `want`.
template <typename Want>
std::vector<std::string> files_under(const std::string& dir, bool deep, Want want) {
    std::vector<std::string> out;
    std::error_code ec;
    auto add = [&](const fs::directory_entry& e) {
        std::error_code ec2;
        if (e.is_regular_file(ec2) && !e.is_symlink(ec2) && want(e.path().filename().string())) {
            out.push_back(e.path().string());
        }
    };
    if (deep) {
        for (fs::recursive_directory_iterator
                 it(dir, fs::directory_options::skip_permission_denied, ec),
             end;
             it != end; it.increment(ec)) {
            add(*it);
        }
    } else {
        for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) add(*it);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// `count` files spread evenly over `all`.
std::vector<std::string> spread(const std::vector<std::string>& all, std::size_t count) {
    std::vector<std::string> out;
    if (all.empty()) return out;
    std::size_t step = std::max<std::size_t>(1, all.size() / count);
    for (std::size_t i = 0; i < all.size() && out.size() < count; i += step) out.push_back(all[i]);
    return out;
}

void expect_agreement(const std::vector<std::string>& files) {
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        auto v = verdump_check::crosscheck(testkit::bin_path("verdump"), f);
        EXPECT_TRUE(v.agree) << v.detail;
    }
}

TEST(VerdumpCrosscheck, WellKnownLibrariesAgreeWithReadelf) {
    // The C library and its companions have deep inheritance, hidden
    // versions and many dependencies; libstdc++ has C++ versions.
    std::vector<std::string> files;
    for (const char* name : {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                             "libelf.so.1", "libz.so.1", "libpthread.so.0", "libdl.so.2"}) {
        std::string p = std::string("/lib/x86_64-linux-gnu/") + name;
        if (fs::exists(p)) files.push_back(p);
    }
    expect_agreement(files);
}

TEST(VerdumpCrosscheck, SampleOfSharedLibrariesAgreesWithReadelf) {
    auto all = files_under("/lib/x86_64-linux-gnu", true,
                           [](const std::string& n) { return n.find(".so") != std::string::npos; });
    expect_agreement(spread(all, 40));
}

TEST(VerdumpCrosscheck, SampleOfProgramsAgreesWithReadelf) {
    auto all = files_under("/usr/bin", false, [](const std::string&) { return true; });
    expect_agreement(spread(all, 40));
}

}  // namespace
