// Finding modules by name: paths as given, names through the search path in order.
#include "platform/modsearch/modsearch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/run_program.h"

namespace {

TEST(Modsearch, Find) {
    testkit::temp_dir a, b;
    b.write("mod.so", "");
    a.write("both.so", "");
    b.write("both.so", "");
    b.write("plain", "");
    const std::string path = a.path() + "::" + b.path();  // an empty entry is skipped
    const struct {
        std::string spec;
        std::optional<std::string> found;
    } cases[] = {
        {"mod", b.path() + "/mod.so"},
        {"mod.so", b.path() + "/mod.so"},
        {"both", a.path() + "/both.so"},  // the first directory that has it
        {"plain", std::nullopt},          // NAME.so only
        {"none", std::nullopt},
        {"./any/path.so", "./any/path.so"},  // a path is taken as it is, found or not
    };
    for (const auto& c : cases) EXPECT_EQ(modsearch::find(c.spec, path), c.found) << c.spec;
    EXPECT_EQ(modsearch::find("mod", ""), std::nullopt);
}

TEST(Modsearch, SearchPath) {
    ASSERT_EQ(setenv("MODSEARCH_TEST_PATH", "/x:/y", 1), 0);
    EXPECT_EQ(modsearch::search_path("MODSEARCH_TEST_PATH", "lib/m", "/conf"), "/x:/y");
    ASSERT_EQ(unsetenv("MODSEARCH_TEST_PATH"), 0);
    // Without the variable: beside this program's tree, then the configured directory.
    const std::string p = modsearch::search_path("MODSEARCH_TEST_PATH", "lib/m", "/conf");
    const std::string dir = testkit::build_dir() + "/tests/";
    EXPECT_EQ(p, dir + "../lib/m:" + dir + "../lib:/conf");
}

}  // namespace
