// sort conformance: tables of (arguments, files, standard input) -> (output, messages,
// status) for option forms, key inheritance, kept lines and messages; merge passes under
// descriptor limits too low to make progress.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "run_program.h"
#include "sort_case_table.h"

namespace {

using sort_tables::name_of;
using sort_tables::usage_text;
using conf_case = sort_tables::table_case;

size_t entries(const std::string& dir) {
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
    closedir(d);
    return n;
}

class SortConformance : public testing::TestWithParam<conf_case> {};

TEST_P(SortConformance, Runs) {
    sort_tables::expect_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SortConformance,
    testing::Values(
        // -b without keys keeps only the end-blank bit: leading blanks still count.
        conf_case{"BlankWithoutKeys", {"-b"}, " b\na\n", {}, " b\na\n", "", 0},
        // -b reaches keys defined after it only.
        conf_case{"BlankBeforeKey", {"-b", "-k2"}, "x  b\nx a\n", {}, "x a\nx  b\n", "", 0},
        conf_case{"BlankAfterKey", {"-k2", "-b"}, "x  b\nx a\n", {}, "x  b\nx a\n", "", 0},
        conf_case{"MonthAfterKey", {"-k2", "-M"}, "x feb\ny jan\n", {}, "x feb\ny jan\n", "", 0},
        conf_case{"MonthBeforeKey", {"-M", "-k2"}, "x feb\ny jan\n", {}, "y jan\nx feb\n", "", 0},
        conf_case{"NumericAfterKey", {"-k2", "-n"}, "x 10\ny 9\n", {}, "y 9\nx 10\n", "", 0},
        // A dropped key leaves the default key, which still takes -n.
        conf_case{"DroppedKeyNumeric", {"-k3,2", "-n"}, "10\n9\n", {}, "9\n10\n", "", 0},
        // Ties of a reversed global key are ordered by the reversed whole line; a key's own
        // r reverses only the key.
        conf_case{
            "GlobalReverseTies", {"-k1,1", "-r"}, "a 1\na 2\nb 1\n", {}, "b 1\na 2\na 1\n", "", 0},
        conf_case{"OwnReverseTies", {"-k1,1r"}, "a 1\na 2\nb 1\n", {}, "b 1\na 1\na 2\n", "", 0},
        conf_case{"Fold", {"-f"}, "B\na\n_c\n\001d\n", {}, "\001d\na\nB\n_c\n", "", 0},
        conf_case{"Dictionary", {"-d"}, "B\na\n_c\n\001d\n", {}, "B\na\n_c\n\001d\n", "", 0},
        conf_case{"IgnoreNonPrinting", {"-i"}, "B\na\n_c\n\001d\n", {}, "B\n_c\na\n\001d\n", "", 0},
        // Zero in every spelling is one key; whole lines order the ties.
        conf_case{"NumericZeros",
                  {"-n"},
                  "0.000\n-0\n+5\n\n0\n-\n--5\n",
                  {},
                  "\n+5\n-\n--5\n-0\n0\n0.000\n",
                  "",
                  0},
        conf_case{"NumericSkipsLeadingSeparator",
                  {"-t:", "-k2n"},
                  "x:5\ny::3\n",
                  {},
                  "y::3\nx:5\n",
                  "",
                  0},
        conf_case{"MonthOrder",
                  {"-M"},
                  "jan\nJanuary\n feb\nxyz\n",
                  {},
                  "xyz\nJanuary\njan\n feb\n",
                  "",
                  0},
        conf_case{"EndOffsetUnique", {"-k1,1.2", "-u"}, "abc\nabd\nab\n", {}, "ab\n", "", 0},
        // -u keeps the first line of an equal-key group in whole-line order.
        conf_case{"UniqueKeepsFirstCollated", {"-u", "-k1,1"}, "a 2\na 1\n", {}, "a 1\n", "", 0},
        conf_case{"MergeUniqueKeepsSmallest",
                  {"-m", "-u", "-k1,1", "A", "B", "C"},
                  "",
                  {{"A", "a 3\n"}, {"B", "a 1\n"}, {"C", "a 2\n"}},
                  "a 1\n",
                  "",
                  0},
        // The obsolescent form: options after +pos1 are the key's until one is not.
        conf_case{"ObsoleteThenCheck",
                  {"+1", "-c", "f"},
                  "",
                  {{"f", "b\na\n"}},
                  "",
                  "sort: disorder: a\n",
                  1},
        conf_case{
            "ObsoleteReverseLetter", {"+0", "-r", "f"}, "", {{"f", "a\nb\n"}}, "b\na\n", "", 0},
        conf_case{"ObsoleteSeparator", {"-t:", "+1"}, "x:b\ny:a\n", {}, "y:a\nx:b\n", "", 0},
        // A malformed number makes the operand a file name; a stray letter is a usage error.
        conf_case{
            "ObsoleteMalformedIsFile", {"+1.2.3"}, "", {{"+1.2.3", "q\np\n"}}, "p\nq\n", "", 0},
        conf_case{"ObsoleteUnknownLetter", {"+x", "f"}, "", {{"f", "a\n"}}, "", usage_text, 2},
        conf_case{"ObsoleteUnknownOption",
                  {"+0", "-x", "f"},
                  "",
                  {{"f", "a\n"}},
                  "",
                  "sort: illegal option -- x\n" + usage_text,
                  2},
        conf_case{"KeyTwoDots", {"-k", "1..2"}, "a\n", {}, "", usage_text, 2},
        conf_case{"MissingOptionArgument",
                  {"-o"},
                  "",
                  {},
                  "",
                  "sort: option requires an argument -- o\n" + usage_text,
                  2},
        conf_case{"DoubleDashAfterOperand",
                  {"f", "--", "-r"},
                  "",
                  {{"f", "a\n"}},
                  "",
                  "sort: can't stat -r: No such file or directory\n",
                  2},
        conf_case{"YLast", {"f", "-y"}, "", {{"f", "b\na\n"}}, "a\nb\n", "", 0},
        conf_case{"YEmptyArgument", {"-y", "", "f"}, "", {{"f", "b\na\n"}}, "a\nb\n", "", 0},
        conf_case{"YNotDigits",
                  {"-y", "12a", "f"},
                  "",
                  {{"f", "a\n"}},
                  "",
                  "sort: can't stat 12a: No such file or directory\n",
                  2},
        // NUL bytes are ordinary characters, in mapped and in read input alike.
        conf_case{"NulMapped",
                  {"f"},
                  "",
                  {{"f", std::string("b\0x\na\0y\na\n", 10)}},
                  std::string("a\na\0y\nb\0x\n", 10),
                  "",
                  0},
        conf_case{"NulRead",
                  {},
                  std::string("a\0y\na\0x\n", 8),
                  {},
                  std::string("a\0x\na\0y\n", 8),
                  "",
                  0},
        conf_case{"DirectoryInput", {"."}, "", {}, "", "sort: can't read .: Is a directory\n", 2},
        conf_case{"CheckWritesNoOutput", {"-c", "-o", "out", "f"}, "", {{"f", "a\n"}}, "", "", 0},
        conf_case{"CheckMergeIsCheck",
                  {"-c", "-m", "f"},
                  "",
                  {{"f", "b\na\n"}},
                  "",
                  "sort: disorder: a\n",
                  1},
        conf_case{"CheckReverse", {"-c", "-r"}, "ab\nb\n", {}, "", "sort: disorder: b\n", 1},
        conf_case{"TemporaryDirectoryMissing",
                  {"-T", "nonexist", "f"},
                  "",
                  {{"f", "a\n"}},
                  "a\n",
                  "sort: cannot stat temporary directory nonexist: No such file or directory\n",
                  0},
        conf_case{"TemporaryDirectoryFile",
                  {"-T", "f", "f"},
                  "",
                  {{"f", "a\n"}},
                  "a\n",
                  "sort: f is not a directory; using default temporary directory\n",
                  0}),
    name_of);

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
