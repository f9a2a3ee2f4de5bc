// share_stashfs end to end: one message and status 1 whatever it is given.
#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace {

// Runs the program with four argument lists, some input and a Japanese locale, and expects the
// same refusal each time.
TEST(ShareStashfs, RefusesWhateverTheArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-F", "stashfs", "/export"}, {"-o", "rw", "/cache", "extra"}, {"--help"}};
    for (const auto& args : cases) {
        testkit::run_options o;
        o.args = args;
        // The program sets no locale, so gettext must return the English text even here.
        o.env = {{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}};
        o.input = "ignored\n";
        auto r = testkit::run(testkit::bin_path("share_stashfs"), o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "stashfs share is not supported.\n");
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
