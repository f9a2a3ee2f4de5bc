// sort conformance beyond the case table: merge passes under descriptor limits too low to
// make progress, and standard input that is the output.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sort/testing/sort_case_table.h"
#include "testing/run_program.h"

namespace {

size_t entries(const std::string& dir) {
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
    closedir(d);
    return n;
}

// Runs sort under a descriptor limit, with TMPDIR in its own directory.
testkit::run_result run_limited(const testkit::temp_dir& dir, const std::string& tmp, int limit,
                                const std::vector<std::string>& args) {
    testkit::run_options o;
    // Descriptors the test runner left open go first: the limit counts from 3.
    o.args = {"-c",
              "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&- && ulimit -n " + std::to_string(limit) +
                  " && exec \"$0\" \"$@\"",
              testkit::bin_path("sort")};
    for (const auto& a : args) o.args.push_back(a);
    o.cwd = dir.path();
    // The leak checker needs descriptors of its own at exit, which these limits leave none.
    o.env = {{"LC_ALL", "C"}, {"TMPDIR", tmp}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    o.timeout = std::chrono::milliseconds(15000);
    return testkit::run("/bin/sh", o);
}

// Too few descriptors for a pass to merge two runs: the descriptor message, status 2, no
// temporaries left, and never a crash or a pass that repeats without end.
TEST(SortConformanceLimits, MergeWithoutProgressEnds) {
    testkit::temp_dir dir;
    std::string text, sorted;
    for (int i = 5999; i >= 0; i--) text += std::to_string(100000 + i) + "\n";
    for (int i = 0; i < 6000; i++) sorted += std::to_string(100000 + i) + "\n";
    dir.write("in", text);
    std::string tmp = dir.path() + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // Mapped runs hold no descriptor: only a limit that leaves none for the output fails.
    for (int limit : {4}) {
        auto r = run_limited(dir, tmp, limit, {"-S", "64k", "in"});
        EXPECT_FALSE(r.timed_out) << limit;
        EXPECT_EQ(r.signal, 0) << limit;
        EXPECT_EQ(r.status, 2) << limit;
        EXPECT_EQ(r.err, "sort: insufficient available file descriptors\n") << limit;
        EXPECT_EQ(r.out, "") << limit;
        EXPECT_EQ(entries(tmp), 0u) << limit;
    }
    for (int limit : {5, 9}) {
        auto r = run_limited(dir, tmp, limit, {"-S", "64k", "in"});
        EXPECT_EQ(r.status, 0) << limit;
        EXPECT_EQ(r.out, sorted) << limit;
        EXPECT_EQ(entries(tmp), 0u) << limit;
    }
}

// Standard input redirected from the output file: the merge truncates the output before it
// reads, so the input must come from a copy; the copy is gone afterwards.
TEST(SortConformanceGuard, StandardInputIsTheOutput) {
    struct guard_case {
        std::string shell;  // run with $0 = sort, in the directory
        std::string input;  // content of f
        std::string after;  // content of f afterwards
        int status;
    };
    const guard_case cases[] = {
        {"exec \"$0\" -m -o f < f", "b\na\n", "b\na\n", 0},
        {"exec \"$0\" -o f < f", "b\na\n", "a\nb\n", 0},
        {"exec \"$0\" -m -o f g - < f", "c\nd\n", "a\nc\nd\nz\n", 0},
        {"(read l; exec \"$0\" -m -o f) < f", "x\nb\na\n", "b\na\n", 0},
        {"exec \"$0\" -m -o f - . < f", "b\na\n", "b\na\n", 2},
    };
    for (const auto& c : cases) {
        testkit::temp_dir dir;
        std::string tmp = dir.path() + "/tmp";
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        dir.write("f", c.input);
        dir.write("g", "a\nz\n");
        testkit::run_options o;
        o.args = {"-c", c.shell, testkit::bin_path("sort")};
        o.cwd = dir.path();
        o.env = {{"LC_ALL", "C"}, {"TMPDIR", tmp}};
        auto r = testkit::run("/bin/sh", o);
        EXPECT_EQ(r.status, c.status) << c.shell << r.err;
        EXPECT_EQ(testkit::read_file(dir.path() + "/f"), c.after) << c.shell;
        EXPECT_EQ(entries(tmp), 0u) << c.shell;
    }
}

}  // namespace
