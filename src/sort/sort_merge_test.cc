// sort -m of mapped files by whole lines, at the places where the merge takes shortcuts:
// the ends of blocks, pages and mappings, long lines, lines whose first bytes agree,
// the edges of the output buffer and many inputs. The expected output is the inputs'
// lines sorted byte by byte here.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "testing/run_program.h"

namespace {

using lines_t = std::vector<std::string>;

// An input: its lines in any order, and whether its last line ends without a newline.
struct input {
    lines_t lines;
    bool unterminated = false;
};

struct merge_case {
    const char* name;
    std::vector<input> (*make)(std::mt19937& gen);
};

void PrintTo(const merge_case& c, std::ostream* os) {
    *os << c.name;
}

std::string random_text(std::mt19937& gen, size_t n, const std::string& alphabet) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += alphabet[gen() % alphabet.size()];
    return s;
}

const std::string printable = [] {
    std::string s;
    for (char c = ' '; c <= '~'; c++) s += c;
    return s;
}();

// Lines of random lengths that fill a file of exactly `size` bytes.
lines_t filling(std::mt19937& gen, size_t size, bool unterminated) {
    lines_t lines;
    size_t used = 0;
    for (;;) {
        size_t n = gen() % 90;
        size_t room = size - used - (unterminated ? 0 : 1);
        if (n + 1 + 90 >= room) {
            lines.push_back(random_text(gen, room, printable));
            return lines;
        }
        lines.push_back(random_text(gen, n, printable));
        used += n + 1;
    }
}

// Files of whole pages and of whole 64-byte blocks, ending with a newline or without.
std::vector<input> page_sized(std::mt19937& gen) {
    std::vector<input> in;
    for (size_t size : {size_t(4096), size_t(8192), size_t(64), size_t(4096 * 3 + 64)}) {
        for (bool open_end : {false, true}) in.push_back({filling(gen, size, open_end), open_end});
    }
    return in;
}

// Lines around the block, copy and output-buffer sizes, some longer than the buffer.
std::vector<input> long_lines(std::mt19937& gen) {
    std::vector<input> in(5);
    const size_t lengths[] = {0,   1,   7,   8,   9,    62,   63,   64,    65,    95,
                              96,  97,  127, 128, 129,  191,  300,  4095,  4096,  5000,
                              160, 250, 999, 2,   3000, 1024, 2047, 32767, 32768, 40000};
    for (size_t i = 0; i < 400; i++) {
        size_t n = lengths[gen() % std::size(lengths)];
        in[gen() % in.size()].lines.push_back(random_text(gen, n, "abc"));
    }
    in[3].unterminated = true;
    return in;
}

// Lines that agree in their first seven or eight bytes or differ only past them, lines
// of 0xff bytes (the largest first bytes) and of NUL bytes, and equal lines everywhere.
std::vector<input> agreeing_prefixes(std::mt19937& gen) {
    std::vector<input> in(7);
    const std::string heads[] = {"abcdefg",
                                 "abcdefgh",
                                 "abcdefgi",
                                 std::string(8, '\xff'),
                                 std::string(9, '\xff'),
                                 std::string(3, '\0'),
                                 "abc",
                                 ""};
    for (size_t i = 0; i < 3000; i++) {
        std::string l = heads[gen() % std::size(heads)];
        l += random_text(gen, gen() % 4, std::string("\0\x01y\xff", 4));
        in[gen() % in.size()].lines.push_back(l);
    }
    in[6].unterminated = true;
    return in;
}

// Enough lines that the output buffer fills many times, lines leading in long stretches.
std::vector<input> stretches(std::mt19937& gen) {
    std::vector<input> in(4);
    for (size_t i = 0; i < 20000; i++) {
        size_t f = (i / 500) % in.size();
        if (gen() % 8 == 0) f = gen() % in.size();
        in[f].lines.push_back(std::to_string(100000 + i) + random_text(gen, gen() % 70, printable));
    }
    return in;
}

// More inputs than a key's low byte can number, and a count just past a power of two.
std::vector<input> many_inputs(std::mt19937& gen) {
    std::vector<input> in(300);
    for (auto& f : in) {
        for (size_t i = 0, n = gen() % 20; i < n; i++)
            f.lines.push_back(random_text(gen, gen() % 12, "abcdefghij"));
        if (f.lines.empty()) f.lines.push_back("z");
    }
    in[299].unterminated = true;
    return in;
}

std::vector<input> seventeen(std::mt19937& gen) {
    auto in = many_inputs(gen);
    in.resize(17);
    in[16].unterminated = true;
    return in;
}

// Two inputs, which take the same merge.
std::vector<input> two_inputs(std::mt19937& gen) {
    auto in = agreeing_prefixes(gen);
    auto more = long_lines(gen);
    in[0].lines.insert(in[0].lines.end(), more[0].lines.begin(), more[0].lines.end());
    in.resize(2);
    in[1].unterminated = true;
    return in;
}

const merge_case cases[] = {
    {"PageSized", page_sized}, {"LongLines", long_lines},   {"AgreeingPrefixes", agreeing_prefixes},
    {"Stretches", stretches},  {"ManyInputs", many_inputs}, {"Seventeen", seventeen},
    {"TwoInputs", two_inputs},
};

class SortMappedMerge : public testing::TestWithParam<merge_case> {};

TEST_P(SortMappedMerge, MergesAsTheSortedLines) {
    std::mt19937 gen(42);
    auto inputs = GetParam().make(gen);
    testkit::temp_dir dir;
    std::vector<std::string> args = {"-m"};
    lines_t all;
    size_t open_ends = 0;
    for (size_t i = 0; i < inputs.size(); i++) {
        auto& in = inputs[i];
        std::sort(in.lines.begin(), in.lines.end());
        std::string text;
        for (const auto& l : in.lines) text += l + '\n';
        // The line left open is the largest one, which must not be empty.
        if (in.unterminated && !in.lines.empty() && !in.lines.back().empty()) {
            text.pop_back();
            open_ends++;
        }
        all.insert(all.end(), in.lines.begin(), in.lines.end());
        args.push_back(dir.write("in" + std::to_string(i), text));
    }
    std::sort(all.begin(), all.end());
    std::string expected, expected_unique;
    for (const auto& l : all) expected += l + '\n';
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (const auto& l : all) expected_unique += l + '\n';

    for (auto [to_file, unique] : {std::pair{false, false}, {true, false}, {false, true}}) {
        auto a = args;
        std::string out = dir.path() + "/out";
        if (to_file) a.insert(a.begin(), {"-o", out});
        if (unique) a.insert(a.begin(), "-u");
        const std::string& want = unique ? expected_unique : expected;
        testkit::run_options o;
        o.args = a;
        o.env = {{"LC_ALL", "C"}};
        o.timeout = std::chrono::seconds(60);
        auto r = testkit::run(testkit::bin_path("sort").c_str(), o);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string got = to_file ? testkit::read_file(out) : r.out;
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(got, want) << "-o " << to_file << " -u " << unique;
        // Each input without its last newline is reported once.
        size_t warnings = 0;
        for (size_t at = r.err.find("missing NEWLINE"); at != std::string::npos;
             at = r.err.find("missing NEWLINE", at + 1))
            warnings++;
        EXPECT_EQ(warnings, open_ends) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SortMappedMerge, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
