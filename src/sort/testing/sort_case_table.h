// Tables of sort runs for end-to-end tests: (arguments, files, standard input) ->
// (output, messages, status), run in a fresh directory in the C locale.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_program.h"

namespace sort_tables {

using files_t = std::vector<std::pair<std::string, std::string>>;

struct table_case {
    std::string name;
    std::vector<std::string> args;
    std::string input;  // standard input
    files_t files;      // written into the working directory first
    std::string out;
    std::string err;
    int status;
};

inline void PrintTo(const table_case& c, std::ostream* os) {
    *os << c.name;
}

inline std::string name_of(const testing::TestParamInfo<table_case>& info) {
    return info.param.name;
}

inline const std::string usage_text =
    "usage: sort [-cmu] [-o output] [-T directory] [-S mem] [-z recsz]\n"
    "\t[-dfiMnr] [-b] [-t char] [-k keydef] [+pos1 [-pos2]] files...\n";

// Runs the case's sort in dir, with its files written there and dir as TMPDIR.
inline testkit::run_result run_case(const table_case& c, const testkit::temp_dir& dir) {
    for (const auto& [name, content] : c.files) dir.write(name, content);
    testkit::run_options o;
    o.args = c.args;
    o.input = c.input;
    o.cwd = dir.path();
    o.env = {{"LC_ALL", "C"}, {"TMPDIR", dir.path()}};
    return testkit::run(testkit::bin_path("sort"), o);
}

// Runs the case and compares what came out with what it expects.
inline void expect_case(const table_case& c) {
    testkit::temp_dir dir;
    auto r = run_case(c, dir);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

}  // namespace sort_tables
