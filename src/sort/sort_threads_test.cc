// sort on one processor and on all of the test's: generated inputs large enough for the
// run to be split between threads must come out byte for byte as with one thread, in
// every locale and key kind, with the same messages and status.
#include <gtest/gtest.h>
#include <sched.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

using namespace std::chrono_literals;

// The first processor of the test's affinity mask, and how many there are.
int first_cpu(int* count) {
    cpu_set_t set;
    *count = 0;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    *count = CPU_COUNT(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return -1;
}

// Lines of 1-60 characters from an alphabet; with `common`, a shared beginning first.
std::string lines(std::mt19937& gen, size_t count, const std::vector<std::string>& alphabet,
                  const std::string& common = "") {
    std::string s;
    for (size_t i = 0; i < count; i++) {
        s += common;
        int n = 1 + int(gen() % 60);
        for (int k = 0; k < n; k++) s += alphabet[gen() % alphabet.size()];
        s += '\n';
    }
    return s;
}

std::vector<std::string> ascii_alphabet() {
    std::vector<std::string> a;
    for (char c = ' '; c <= '~'; c++) a.push_back(std::string(1, c));
    return a;
}

std::vector<std::string> utf8_alphabet() {
    std::vector<std::string> a = ascii_alphabet();
    for (const char* c : {"\xc3\xa9", "\xc3\x80", "\xce\xb1", "\xce\xa9", "\xe6\xbc\xa2",
                          "\xe5\xad\x97", "\xe3\x81\x82", "\xc3\xbc"})
        for (int k = 0; k < 6; k++) a.push_back(c);
    return a;
}

std::vector<std::string> eucjp_alphabet() {
    std::vector<std::string> a = ascii_alphabet();
    for (int hi = 0xb0; hi < 0xb8; hi++)
        for (int lo = 0xa1; lo < 0xa9; lo++) a.push_back(std::string{char(hi), char(lo)});
    return a;
}

// Records: word, signed number, month, a word of few, a number.
std::string records(std::mt19937& gen, size_t count) {
    static const char* months[] = {"Jan", "feb", "MAR", "Apr", "may", "Jun",
                                   "jul", "Aug", "sep", "Oct", "nov", "Dec"};
    std::string s;
    for (size_t i = 0; i < count; i++) {
        s += std::string(1 + gen() % 4, char('a' + gen() % 6)) + ' ';
        s += (gen() % 2 ? "-" : "") + std::to_string(gen() % 100000);
        if (gen() % 2) s += "." + std::to_string(gen() % 100);
        s += std::string(" ") + months[gen() % 12] + ' ';
        s += "w" + std::to_string(gen() % 50) + ' ' + std::to_string(gen() % 1000) + '\n';
    }
    return s;
}

// A month, then a UTF-8 line that often begins like many others: lines whose month keys
// tie and whose transforms agree far beyond the part a key keeps.
std::string month_lines(std::mt19937& gen, size_t count) {
    static const char* months[] = {"Jan", "feb", "MAR", "Apr", "may", "Jun",
                                   "jul", "Aug", "sep", "Oct", "nov", "Dec"};
    static const std::string beginnings[] = {
        std::string(40, 'a'), "Straße über Äpfel und Öl öffnet ein Tor zum Wald ",
        "日本語のテキストは長い共通の始まりを持っています", ""};
    const std::vector<std::string> alphabet = utf8_alphabet();
    std::string s;
    for (size_t i = 0; i < count; i++) {
        s += std::string(months[gen() % 12]) + ' ' + beginnings[gen() % 4];
        for (int k = int(gen() % 6); k > 0; k--) s += alphabet[gen() % alphabet.size()];
        s += '\n';
    }
    return s;
}

// Lines drawn from a few distinct ones.
std::string duplicates(std::mt19937& gen, size_t count) {
    std::vector<std::string> few;
    for (int i = 0; i < 40; i++) few.push_back(lines(gen, 1, ascii_alphabet()));
    std::string s;
    for (size_t i = 0; i < count; i++) s += few[gen() % few.size()];
    return s;
}

struct threads_case {
    std::string name;
    std::string locale;
    std::vector<std::string> args;
    std::string input;  // the file "in"
};

void PrintTo(const threads_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<threads_case> cases() {
    std::mt19937 gen(20);
    const size_t n = 150000;
    std::string text = lines(gen, n, ascii_alphabet());
    std::string recs = records(gen, n);
    std::string dups = duplicates(gen, n);
    std::string common = lines(gen, n, ascii_alphabet(), std::string(30, 'q'));
    std::string utf8 = lines(gen, n, utf8_alphabet());
    std::string utf8_common =
        lines(gen, n / 2, utf8_alphabet(), "\xe6\xbc\xa2\xe5\xad\x97 gemeinsam ");
    std::string euc = lines(gen, n, eucjp_alphabet());
    std::string months = month_lines(gen, n);
    // Enough for the runs on disk to be merged by all workers.
    std::string big = lines(gen, 8 * n, ascii_alphabet());
    // Sorted lines enough for the check to be shared out, with duplicates, and with one
    // line out of place late in the input.
    std::string sorted_big, disorder_late;
    {
        std::vector<std::string> v;
        for (size_t at = 0; at < big.size();) {
            size_t nl = big.find('\n', at);
            v.push_back(big.substr(at, nl - at));
            at = nl + 1;
        }
        std::sort(v.begin(), v.end());
        for (size_t i = 0; i < v.size(); i++) {
            sorted_big += v[i] + '\n';
            disorder_late += v[i] + '\n';
            if (i == v.size() * 9 / 10) disorder_late += "~~~~~~~~\n";
        }
    }
    return {
        {"Plain", "C", {}, text},
        {"Reverse", "C", {"-r"}, text},
        {"FoldUnique", "C", {"-f", "-u"}, text},
        {"Dictionary", "C", {"-d"}, text},
        {"Numeric", "C", {"-k2,2n"}, recs},
        {"NumericUnique", "C", {"-u", "-k2,2n"}, recs},
        {"Months", "C", {"-k3,3M", "-k1,1"}, recs},
        {"SeparatorKeys", "C", {"-t", " ", "-k4,4", "-k5,5nr"}, recs},
        {"Duplicates", "C", {}, dups},
        {"DuplicatesUnique", "C", {"-u"}, dups},
        {"CommonBeginnings", "C", {}, common},
        {"ThroughTemporaries", "C", {"-S", "1m"}, text},
        {"KeysThroughTemporaries", "C", {"-S", "1m", "-k2,2n"}, recs},
        {"CheckDisorder", "C", {"-c"}, text},
        {"CheckSortedLarge", "C", {"-c"}, sorted_big},
        {"CheckSortedLargeUnique", "C", {"-c", "-u"}, sorted_big},
        {"CheckDisorderLate", "C", {"-c"}, disorder_late},
        {"CheckUnterminatedLast", "C", {"-c"}, sorted_big + "~~~~~~~~\n!"},
        {"CheckUnterminatedInOrder", "C", {"-c"}, sorted_big.substr(0, sorted_big.size() - 1)},
        {"MergeOfMappedRuns", "C", {"-S", "4m"}, big},
        {"MergeOfMappedRunsUnique", "C", {"-S", "4m", "-u"}, big},
        // Runs that fill up while keys are built ahead: the input is put back.
        {"KeysPutBack", "C", {"-S", "12m", "-k2,2n"}, recs},
        {"KeysPutBackNoNewline",
         "C",
         {"-S", "12m", "-k3,3M", "-k1,1"},
         recs.substr(0, recs.size() - 1)},
        {"Utf8PutBack", "en_US.UTF-8", {"-S", "25m"}, utf8},
        {"Utf8KeysPutBack",
         "en_US.UTF-8",
         {"-S", "25m", "-k2", "-u"},
         utf8.substr(0, utf8.size() - 1)},
        {"Utf8", "en_US.UTF-8", {}, utf8},
        {"Utf8Unique", "en_US.UTF-8", {"-u"}, utf8},
        {"Utf8Keys", "en_US.UTF-8", {"-k2", "-f"}, utf8},
        {"Utf8CommonBeginnings", "en_US.UTF-8", {}, utf8_common},
        {"Utf8Records", "en_US.UTF-8", {"-k3,3M", "-k2,2n"}, recs},
        {"Utf8TwoKeys", "en_US.UTF-8", {"-k2,2", "-k1,1r"}, utf8},
        // Month keys that tie on most lines: the whole lines decide.
        {"Utf8MonthsAlone", "en_US.UTF-8", {"-k3,3M"}, recs},
        {"Utf8MonthsLongLines", "en_US.UTF-8", {"-k1,1M"}, months},
        {"Utf8MonthsGlobal", "en_US.UTF-8", {"-M"}, months},
        {"Utf8MonthsReverse", "en_US.UTF-8", {"-r", "-k1,1M"}, months},
        {"Utf8MonthsUnique", "en_US.UTF-8", {"-u", "-k1,1M"}, months},
        {"Utf8MonthsThroughTemporaries", "en_US.UTF-8", {"-S", "1m", "-k1,1M"}, months},
        {"Utf8MonthsPutBack", "en_US.UTF-8", {"-S", "25m", "-k3,3M"}, recs},
        {"JaUtf8Months", "ja_JP.UTF-8", {"-k1,1M", "-k2,2"}, months},
        // Text keys of few values: the lines' transforms, made while sorting, decide.
        {"Utf8FewWords", "en_US.UTF-8", {"-k4,4"}, recs},
        {"Utf8FewWordsReverse", "en_US.UTF-8", {"-r", "-k4,4"}, recs},
        {"Latin1FewWords", "en_US.iso88591", {"-k4,4"}, recs},
        {"Utf8Check", "en_US.UTF-8", {"-c"}, utf8},
        {"JaUtf8", "ja_JP.UTF-8", {}, utf8},
        {"JaUtf8TwoKeys", "ja_JP.UTF-8", {"-k2,2", "-k1,1r"}, utf8},
        {"EucJp", "ja_JP.eucjp", {}, euc},
        {"EucJpTwoKeys", "ja_JP.eucjp", {"-k2,2", "-k1,1r"}, euc},
        {"EucJpMonths", "ja_JP.eucjp", {"-k3,3M", "-k1,1"}, recs},
        {"EucJpThroughTemporaries", "ja_JP.eucjp", {"-S", "1m"}, euc},
        {"EucJpUnique", "ja_JP.eucjp", {"-u", "-r"}, euc},
        {"Latin1", "en_US.iso88591", {"-u"}, text},
    };
}

// Where two outputs part: the line number and both lines (not megabytes of both).
std::string first_difference(const std::string& a, const std::string& b) {
    size_t at = 0, line = 1;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        if (a[at] == '\n') line++;
        at++;
    }
    auto line_at = [&](const std::string& s) {
        size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
        from = from == std::string::npos || at == 0 ? 0 : from + 1;
        return s.substr(from, s.find('\n', from) - from);
    };
    return "line " + std::to_string(line) + ": \"" + line_at(a) + "\" / \"" + line_at(b) + "\"";
}

class SortThreads : public testing::TestWithParam<threads_case> {};

TEST_P(SortThreads, AsOneThread) {
    const threads_case& c = GetParam();
    int count = 0;
    int cpu = first_cpu(&count);
    if (count < 2) GTEST_SKIP() << "one processor only";
    if (c.locale != "C" && setlocale(LC_ALL, c.locale.c_str()) == nullptr)
        GTEST_SKIP() << c.locale << " not generated";
    setlocale(LC_ALL, "C");
    testkit::temp_dir dir;
    auto in = dir.write("in", c.input);
    // One thread: the sort on the first processor only, through taskset.
    // The output goes to a file (where workers write their pieces in place) and, for the
    // check, to the standard streams.
    auto run = [&](bool one) {
        testkit::run_options o;
        if (one) o.args = {"-c", std::to_string(cpu), testkit::bin_path("sort")};
        o.args.insert(o.args.end(), c.args.begin(), c.args.end());
        o.args.push_back("-o");
        o.args.push_back(dir.path() + (one ? "/out.one" : "/out.all"));
        o.args.push_back(in);
        o.env = {{"LC_ALL", c.locale}, {"TMPDIR", dir.path()}};
        o.timeout = 120s;
        return testkit::run(one ? "/usr/bin/taskset" : testkit::bin_path("sort"), o);
    };
    if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no taskset";
    auto one = run(true);
    auto all = run(false);
    EXPECT_EQ(all.status, one.status);
    EXPECT_EQ(all.err, one.err);
    EXPECT_EQ(all.out, one.out);
    std::string a = testkit::read_file(dir.path() + "/out.all");
    std::string b = testkit::read_file(dir.path() + "/out.one");
    EXPECT_TRUE(a == b) << first_difference(a, b);
    // Something came out, but from a check of lines in order.
    bool check = std::find(c.args.begin(), c.args.end(), "-c") != c.args.end();
    if (!check || one.status != 0) {
        EXPECT_GT(b.size() + one.err.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, SortThreads, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<threads_case>& i) {
                             return i.param.name;
                         });

}  // namespace
