// sort against the system's sort, run as a black box in the C locale, on generated
// inputs, for the option sets where both must order lines the same.
//
// Where the two legitimately differ (and so are not compared here):
// - -u with keys: of several lines with equal keys we keep the one that sorts first by
//   the whole line; the system's sort keeps the first in input order.
// - -n with fractions: trailing zeros count here (1.5 sorts before 1.50, -0.0 equals 0);
//   the system's sort takes equal values as equal and falls back to the whole line.
// - -M on fields that are not months: here they sort among themselves by their text;
//   the system's sort takes them all as equal.
// - Field separation without -t: here any white space (isspace) separates fields; the
//   system's sort uses blanks (space and tab) only; the inputs use spaces and tabs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "testing/run_program.h"

namespace {

const char* const system_sort = "/usr/bin/sort";

std::string printable_lines(std::mt19937& gen, size_t lines) {
    std::string s;
    for (size_t i = 0; i < lines; i++) {
        if (i > 0 && gen() % 10 == 0) {  // a repeated line now and then
            size_t start = s.rfind('\n', s.size() - 2);
            s += s.substr(start == std::string::npos ? 0 : start + 1);
            continue;
        }
        int n = int(gen() % 40);
        for (int j = 0; j < n; j++) {
            unsigned r = gen() % 100;
            s += r < 3 ? '\t' : char(' ' + gen() % 95);
        }
        s += '\n';
    }
    return s;
}

std::string record_lines(std::mt19937& gen, size_t lines) {
    static const char* months[] = {"Jan", "feb", "MAR", "Apr", "may", "Jun",
                                   "jul", "AUG", "Sep", "oct", "Nov", "dec"};
    std::string s;
    for (size_t i = 0; i < lines; i++) {
        s += std::string(1 + gen() % 3, char('a' + gen() % 6));
        s += gen() % 4 == 0 ? "\t" : " ";
        s += std::to_string(int(gen() % 2001) - 1000) + ' ';
        s += std::string(months[gen() % 12]) + ' ';
        s += "x:" + std::to_string(gen() % 50) + ':' +
             std::string(1 + gen() % 2, char('p' + gen() % 3));
        s += '\n';
    }
    return s;
}

testkit::run_result run(const char* program, const std::vector<std::string>& args) {
    testkit::run_options o;
    o.args = args;
    o.env = {{"LC_ALL", "C"}};
    o.timeout = std::chrono::seconds(60);
    return testkit::run(program, o);
}

struct option_set {
    std::vector<std::string> args;
    bool records;  // the records input; else printable lines
};

class SortDifferential : public testing::TestWithParam<option_set> {
  protected:
    void SetUp() override {
        if (access(system_sort, X_OK) != 0) GTEST_SKIP() << "no system sort";
    }
};

TEST_P(SortDifferential, OrdersAsTheSystemSort) {
    const auto& set = GetParam();
    testkit::temp_dir dir;
    for (unsigned seed = 1; seed <= 4; seed++) {
        std::mt19937 gen(seed);
        std::string text =
            set.records ? record_lines(gen, 3000 * seed) : printable_lines(gen, 3000 * seed);
        auto f = dir.write("in" + std::to_string(seed), text);
        auto args = set.args;
        args.push_back(f);
        auto ours = run(testkit::bin_path("sort").c_str(), args);
        auto theirs = run(system_sort, args);
        ASSERT_EQ(ours.status, 0) << ours.err;
        ASSERT_EQ(theirs.status, 0) << theirs.err;
        ASSERT_EQ(ours.out, theirs.out) << "seed " << seed;
        // The same options through temporary files.
        args.insert(args.begin(), {"-S", "64k"});
        auto small = run(testkit::bin_path("sort").c_str(), args);
        ASSERT_EQ(small.out, theirs.out) << "seed " << seed << " with -S 64k";
    }
}

INSTANTIATE_TEST_SUITE_P(
    OptionSets, SortDifferential,
    testing::Values(option_set{{}, false}, option_set{{"-r"}, false}, option_set{{"-u"}, false},
                    option_set{{"-f"}, false}, option_set{{"-d"}, false},
                    option_set{{"-k2,2"}, false}, option_set{{"-b", "-k2"}, false},
                    option_set{{"-t:", "-k2,2", "-k1,1"}, false}, option_set{{"-n"}, true},
                    option_set{{"-k2,2n"}, true}, option_set{{"-k2,2nr", "-k1,1"}, true},
                    option_set{{"-k3,3M"}, true}, option_set{{"-t:", "-k2,2n", "-k3"}, true},
                    option_set{{"-b", "-k2"}, true}, option_set{{"-k1,1", "-r"}, true}));

TEST_F(SortDifferential, MergeOfSortedFiles) {
    testkit::temp_dir dir;
    for (const auto& keys : std::vector<std::vector<std::string>>{{}, {"-k2,2n"}, {"-r"}}) {
        std::vector<std::string> files;
        for (unsigned i = 0; i < 5; i++) {
            std::mt19937 gen(100 + i);
            auto f = dir.write("raw" + std::to_string(i), record_lines(gen, 500 + 300 * i));
            auto args = keys;
            args.push_back(f);
            auto sorted = run(system_sort, args);
            files.push_back(dir.write("sorted" + std::to_string(i), sorted.out));
        }
        for (size_t n : {size_t(2), size_t(5)}) {
            auto args = keys;
            args.insert(args.begin(), "-m");
            args.insert(args.end(), files.begin(), files.begin() + long(n));
            auto ours = run(testkit::bin_path("sort").c_str(), args);
            auto theirs = run(system_sort, args);
            EXPECT_EQ(ours.status, 0) << ours.err;
            EXPECT_EQ(ours.out, theirs.out) << n << " files";
        }
    }
}

// Whole-line merges of mapped files: inputs that lead for long stretches, lines that
// agree in their first eight bytes or are shorter, NUL bytes, equal lines in several
// inputs, and a last line without its newline.
TEST_F(SortDifferential, MergeOfMappedLines) {
    testkit::temp_dir dir;
    std::mt19937 gen(7);
    std::vector<std::string> files;
    for (unsigned i = 0; i < 9; i++) {
        std::vector<std::string> lines;
        for (unsigned j = 0; j < 400 + 100 * i; j++) {
            std::string l;
            switch (gen() % 5) {
                case 0:
                    l = "prefix12" + std::string(gen() % 3, 'x');
                    break;
                case 1:
                    l = std::string(gen() % 9, char('a' + gen() % 3));
                    break;
                case 2:
                    l = std::string(1, char('a' + i)) + std::to_string(gen() % 1000);
                    break;
                case 3:
                    l = "ab" + std::string(1, '\0') + std::to_string(gen() % 10);
                    break;
                default:
                    l = "common line";
                    break;
            }
            lines.push_back(l);
        }
        std::string text;
        for (const auto& l : lines) text += l + '\n';
        auto raw = dir.write("raw" + std::to_string(i), text);
        std::string sorted = run(system_sort, {raw}).out;
        if (i == 4) sorted.pop_back();  // no newline at the end
        files.push_back(dir.write("sorted" + std::to_string(i), sorted));
    }
    for (size_t n : {size_t(3), size_t(4), size_t(9)}) {
        std::vector<std::string> args = {"-m"};
        args.insert(args.end(), files.begin(), files.begin() + long(n));
        auto ours = run(testkit::bin_path("sort").c_str(), args);
        auto theirs = run(system_sort, args);
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(ours.out, theirs.out) << n << " files";
        // The input without its newline is reported, once.
        size_t warned = ours.err.find("missing NEWLINE");
        EXPECT_EQ(warned != std::string::npos, n > 4) << ours.err;
        if (warned != std::string::npos) {
            EXPECT_EQ(ours.err.find("missing NEWLINE", warned + 1), std::string::npos);
        }
    }
}

TEST_F(SortDifferential, CheckVerdict) {
    testkit::temp_dir dir;
    for (unsigned seed = 1; seed <= 6; seed++) {
        std::mt19937 gen(seed);
        auto raw = dir.write("raw", printable_lines(gen, 400));
        auto sorted_text = run(system_sort, {raw}).out;
        std::string swapped = sorted_text;
        // Exchange two lines somewhere (they may be equal: then it is still sorted).
        size_t a = swapped.find('\n', gen() % (swapped.size() / 2));
        if (a != std::string::npos) {
            size_t b = swapped.find('\n', a + 1);
            size_t c = b == std::string::npos ? std::string::npos : swapped.find('\n', b + 1);
            if (c != std::string::npos) {
                std::string first = swapped.substr(a + 1, b - a),
                            second = swapped.substr(b + 1, c - b);
                swapped.replace(a + 1, c - a, second + first);
            }
        }
        for (const auto& text : {sorted_text, swapped}) {
            auto f = dir.write("check", text);
            for (const auto& opts : std::vector<std::vector<std::string>>{{"-c"}, {"-c", "-u"}}) {
                auto args = opts;
                args.push_back(f);
                auto ours = run(testkit::bin_path("sort").c_str(), args);
                auto theirs = run(system_sort, args);
                EXPECT_EQ(ours.status, theirs.status) << "seed " << seed << ' ' << opts.size();
            }
        }
    }
}

}  // namespace
