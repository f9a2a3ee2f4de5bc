// sort in real locales: the byte path with strxfrm (en_US.ISO-8859-1) and the wide path
// (en_US.UTF-8, ja_JP.EUC-JP, ja_JP.UTF-8).
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <clocale>
#include <random>

#include "testing/run_program.h"

namespace {

// Converts UTF-8 text to the given character set.
std::string encode(const std::string& text, const char* charset) {
    // UTF-8 text passes through byte for byte, without being checked. Cases with deliberately
    // invalid bytes, such as "\xff", rely on this: iconv would reject them and the input would
    // come back empty.
    if (strcmp(charset, "UTF-8") == 0) return text;
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == iconv_t(-1)) return "";
    // Four output bytes per input byte leave ample room for the character sets used here. "日本語" is
    // 9 bytes in UTF-8, so it gets 52 bytes of room and needs 6 in EUC-JP.
    std::string out(text.size() * 4 + 16, '\0');
    // iconv takes a non-const pointer to its input, though it only moves the pointer and leaves
    // the text as it is.
    char* in = const_cast<char*>(text.data());
    size_t inleft = text.size();
    char* o = out.data();
    size_t oleft = out.size();
    size_t r = iconv(cd, &in, &inleft, &o, &oleft);
    iconv_close(cd);
    // A failed conversion gives the empty string, which is also the result for empty text. The
    // texts of a case must therefore be convertible to its character set.
    if (r == size_t(-1)) return "";
    // iconv has counted oleft down by each byte it wrote, so the difference is the length of the
    // result.
    out.resize(out.size() - oleft);
    return out;
}

// Tries the locale by switching this process to it, then puts the former one back, so that the
// probe leaves no trace in later tests.
bool have_locale(const char* name) {
    const char* old = setlocale(LC_ALL, nullptr);
    // The string setlocale returns may be overwritten by the next call, so it must be copied
    // before the locale is changed.
    std::string saved = old ? old : "C";
    bool ok = setlocale(LC_ALL, name) != nullptr;
    setlocale(LC_ALL, saved.c_str());
    return ok;
}

// One run of sort with everything it must produce. The exit status and both output streams are
// compared exactly, so an empty err means that nothing may be written to standard error.
struct locale_case {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // characters that a test name allows.
    std::string name;
    std::string locale;
    std::string charset;
    std::vector<std::string> args;
    std::string input;  // UTF-8, converted to the locale's character set
    std::string out;    // UTF-8 likewise
    std::string err;
    // In these cases 0 is success, 1 is disorder found by -c, and 2 is an error such as unreadable
    // input.
    int status;
};

// GoogleTest finds this through the type's namespace and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const locale_case& c, std::ostream* os) {
    *os << c.name;
}

class SortLocale : public testing::TestWithParam<locale_case> {};

TEST_P(SortLocale, Runs) {
    const auto& c = GetParam();
    // A machine without the locale skips the case, since a failure there would say nothing about
    // sort.
    if (!have_locale(c.locale.c_str())) GTEST_SKIP() << c.locale << " not generated";
    testkit::run_options o;
    // Arguments are converted too, because an option may itself hold a multibyte character, as the
    // separator in "-t：" does.
    for (const auto& a : c.args) o.args.push_back(encode(a, c.charset.c_str()));
    o.input = encode(c.input, c.charset.c_str());
    // LC_ALL overrides the other locale variables, so this alone decides the locale of the child.
    // The test process keeps its own.
    o.env = {{"LC_ALL", c.locale}};
    auto r = testkit::run(testkit::bin_path("sort"), o);
    EXPECT_EQ(r.out, encode(c.out, c.charset.c_str()));
    // A disorder report quotes the input line, so the expected message has to be in the locale's
    // character set as well.
    EXPECT_EQ(r.err, encode(c.err, c.charset.c_str()));
    EXPECT_EQ(r.status, c.status);
}

const char* const utf8 = "en_US.UTF-8";

// Texts with a NUL byte need an explicit length: "b\0c\na\n" is 6 bytes and would otherwise stop
// after "b". Literals are split after an escape such as "\x80" because a following "c" or "a"
// would be read as another hex digit. Where a first key ties, the second one shows: in
// Utf8NumericReverse the lines "ö -3" and "é -3" are equal by number, and -k1,1, which is not
// reversed, puts é first.
INSTANTIATE_TEST_SUITE_P(
    Locales, SortLocale,
    testing::Values(
        locale_case{"Utf8Collation",
                    utf8,
                    "UTF-8",
                    {},
                    "zèbre\nÉtude\neta\nété\nabc\n",
                    "abc\neta\nété\nÉtude\nzèbre\n",
                    "",
                    0},
        locale_case{"Utf8Reverse", utf8, "UTF-8", {"-r"}, "b\nä\na\n", "b\nä\na\n", "", 0},
        locale_case{"Utf8Fold", utf8, "UTF-8", {"-f", "-k1,1"}, "éb\nÉa\n", "Éa\néb\n", "", 0},
        locale_case{"Utf8WideSeparator",
                    utf8,
                    "UTF-8",
                    {"-t：", "-k2,2"},
                    "x：b\ny：a\n",
                    "y：a\nx：b\n",
                    "",
                    0},
        locale_case{"Utf8Numeric",
                    utf8,
                    "UTF-8",
                    {"-k2,2n"},
                    "ä 10\nö -3\nü 2.5\nß 0\n",
                    "ö -3\nß 0\nü 2.5\nä 10\n",
                    "",
                    0},
        locale_case{"Utf8NumericReverse",
                    utf8,
                    "UTF-8",
                    {"-k2,2nr", "-k1,1"},
                    "ä 10\nö -3\nü -30\nß 0\né -3\n",
                    "ä 10\nß 0\né -3\nö -3\nü -30\n",
                    "",
                    0},
        locale_case{"Utf8TextReverseThenNumber",
                    utf8,
                    "UTF-8",
                    {"-k1,1r", "-k2,2n"},
                    "a 2\nä 1\nä -1\nb 0\n",
                    "b 0\nä -1\nä 1\na 2\n",
                    "",
                    0},
        locale_case{"Utf8MonthReverse",
                    utf8,
                    "UTF-8",
                    {"-k1,1Mr"},
                    "feb\nxyz\njan\n",
                    "feb\njan\nxyz\n",
                    "",
                    0},
        locale_case{
            "Utf8NumericThousands", utf8, "UTF-8", {"-n"}, "1,000\n999\n", "999\n1,000\n", "", 0},
        locale_case{
            "Utf8Month", utf8, "UTF-8", {"-M"}, "feb\nJan\nxyz\n", "xyz\nJan\nfeb\n", "", 0},
        locale_case{"Utf8Unique", utf8, "UTF-8", {"-u"}, "ö\nö\na\n", "a\nö\n", "", 0},
        locale_case{"Utf8Check", utf8, "UTF-8", {"-c"}, "b\nä\n", "", "sort: disorder: ä\n", 1},
        locale_case{"Utf8Merge", utf8, "UTF-8", {"-m", "-", "-"}, "a\nä\nb\n", "a\nä\nb\n", "", 0},
        locale_case{"Utf8MissingNewline",
                    utf8,
                    "UTF-8",
                    {},
                    "ü\nä",
                    "ä\nü\n",
                    "sort: missing NEWLINE added at end of input file STDIN\n",
                    0},
        locale_case{"Utf8NulInLine",
                    utf8,
                    "UTF-8",
                    {},
                    std::string("b\0c\na\n", 6),
                    std::string("a\nb\0c\n", 6),
                    "",
                    0},
        locale_case{"Utf8InvalidInput",
                    utf8,
                    "UTF-8",
                    {},
                    "a\n\xff\n",
                    "",
                    "sort: can't read STDIN: Invalid or incomplete multibyte or wide character\n",
                    2},
        // The C library reads the old long forms up to 0x7FFFFFFF as characters; an
        // overlong form is none.
        locale_case{"Utf8LongFormsAreCharacters",
                    utf8,
                    "UTF-8",
                    {},
                    "\xf8\x88\x80\x80\x80"
                    "c\n\xfd\xbf\xbf\xbf\xbf\xbf"
                    "a\n\xf4\x90\x80\x80"
                    "b\nd\n",
                    "\xfd\xbf\xbf\xbf\xbf\xbf"
                    "a\n\xf4\x90\x80\x80"
                    "b\n\xf8\x88\x80\x80\x80"
                    "c\nd\n",
                    "",
                    0},
        locale_case{"Utf8OverlongLongForm",
                    utf8,
                    "UTF-8",
                    {},
                    "a\n\xf8\x80\x80\x80\x80\n",
                    "",
                    "sort: can't read STDIN: Invalid or incomplete multibyte or wide character\n",
                    2},
        locale_case{"Utf8LongLineInMerge",
                    utf8,
                    "UTF-8",
                    {"-m"},
                    std::string(16384, 'x') + "\n",
                    "",
                    "sort: insufficient memory; use -S option to increase allocation\n",
                    2},
        locale_case{"EucJapanese",
                    "ja_JP.EUC-JP",
                    "EUC-JP",
                    {},
                    "日本語\n漢字\nかな\nカナ\nabc\n",
                    "abc\nかな\nカナ\n漢字\n日本語\n",
                    "",
                    0},
        locale_case{"EucKeys",
                    "ja_JP.EUC-JP",
                    "EUC-JP",
                    {"-k2,2n", "-k1,1r"},
                    "語 2\n字 1\n本 2\n",
                    "字 1\n本 2\n語 2\n",
                    "",
                    0},
        locale_case{"EucCheckReport",
                    "ja_JP.EUC-JP",
                    "EUC-JP",
                    {"-c"},
                    "漢字\nかな\n",
                    "",
                    "sort: disorder: かな\n",
                    1},
        locale_case{"Latin1Collation",
                    "en_US.ISO-8859-1",
                    "ISO-8859-1",
                    {},
                    "f\né\ne\nE\nb\n",
                    "b\ne\nE\né\nf\n",
                    "",
                    0},
        locale_case{"Latin1Key",
                    "en_US.ISO-8859-1",
                    "ISO-8859-1",
                    {"-k2,2"},
                    "1 é\n2 f\n3 e\n",
                    "3 e\n1 é\n2 f\n",
                    "",
                    0},
        locale_case{"Latin1Fold",
                    "en_US.ISO-8859-1",
                    "ISO-8859-1",
                    {"-f", "-u"},
                    "é\nÉ\nb\n",
                    "b\né\n",
                    "",
                    0}),
    [](const testing::TestParamInfo<locale_case>& i) { return i.param.name; });

// Text with about 30 % multibyte characters, from a fixed seed. No punctuation: for
// characters the collation ignores at first (such as "-"), the C library's transform
// (wcsxfrm, which sort uses) and its direct comparison (strcoll, which the system's sort
// uses) can disagree on the order of otherwise equal lines.
std::string mixed_text(unsigned seed, size_t lines) {
    // The table has 20 entries, the number used in the modulo below; the two must change together.
    static const char* const pieces[] = {"a", "b",  "e",  "z",  "E",  " ", "é", "è", "Ä", "ö",
                                         "ß", "日", "本", "か", "ア", "x", "m", "1", "ç", "ñ"};
    // The standard fixes the output of mt19937, and a plain modulo is used in place of a library
    // distribution, so a seed gives the same text with each C++ library.
    std::mt19937 gen(seed);
    std::string s;
    for (size_t i = 0; i < lines; i++) {
        // One to twenty pieces, so no line is empty, though one may consist of blanks alone.
        int n = 1 + int(gen() % 20);
        for (int j = 0; j < n; j++) s += pieces[gen() % 20];
        s += '\n';
    }
    return s;
}

TEST(SortLocaleDifferential, Utf8OrderAsTheSystemSort) {
    // Without the locale or an executable system sort there is nothing to compare with.
    if (!have_locale(utf8) || access("/usr/bin/sort", X_OK) != 0) GTEST_SKIP();
    testkit::temp_dir dir;
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"-r"},
                                                                  {"-k2,2"},
                                                                  {"-f"},
                                                                  {"-S", "64k"},
                                                                  {"-u"},
                                                                  {"-k2,2", "-k1,1r"},
                                                                  {"-S", "64k", "-r"}}) {
        // The seed depends on the number of arguments: no options use seed 3, "-r" uses 4, and "-S
        // 64k" uses 5. A text averages about 97000 bytes (5000 lines of some 19), more than the
        // 64k that -S grants, so those runs cannot hold it all at once.
        auto f = dir.write("in", mixed_text(unsigned(args.size()) + 3, 5000));
        auto a = args;
        a.push_back(f);
        testkit::run_options o;
        o.args = a;
        o.env = {{"LC_ALL", utf8}};
        auto ours = testkit::run(testkit::bin_path("sort"), o);
        auto theirs = testkit::run("/usr/bin/sort", o);
        EXPECT_EQ(ours.status, 0) << ours.err;
        // The system's sort got the same arguments and environment, so its output serves as the
        // expected one. The message names only the first option of the failing set.
        EXPECT_EQ(ours.out, theirs.out) << (args.empty() ? "plain" : args[0]);
    }
}

// Lines that agree far beyond their first characters (long common beginnings, case and
// accent variants at the end, repeats): whole-line keys then agree as far as they are
// kept, and the rest of the collation must decide, in the sort, the merge of runs, -u,
// -m and -c alike.
std::string prefixed_text(unsigned seed, size_t lines) {
    static const char* const pieces[] = {"a", "b", "e", "E", "é", "É", " ", "日", "ß", "z"};
    // The four beginnings are 45, 59, 93 and 0 bytes long. The empty one yields lines of at most
    // four pieces, some of them empty, among the long ones.
    static const std::string beginnings[] = {
        std::string(45, 'a'), "Straße über Äpfel und Öl öffnet ein Tor zum Wald dort ",
        "日本語のテキストは長い共通の始まりを持っています本当に長いです", ""};
    std::mt19937 gen(seed);
    std::vector<std::string> out;
    for (size_t i = 0; i < lines; i++) {
        // About one line in four repeats an earlier one, which gives -u something to drop. The
        // test for emptiness comes first, as a modulo by a size of zero is undefined.
        if (!out.empty() && gen() % 4 == 0) {
            out.push_back(out[gen() % out.size()]);
            continue;
        }
        std::string l = beginnings[gen() % 4];
        // Zero to four pieces. With zero the line is the bare beginning, so equal lines also arise
        // without copying.
        int n = int(gen() % 5);
        for (int j = 0; j < n; j++) l += pieces[gen() % 10];
        out.push_back(l);
    }
    std::string s;
    for (const auto& l : out) s += l + "\n";
    return s;
}

// A run of prog in the UTF-8 locale.
testkit::run_result run(const std::string& prog, std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    o.env = {{"LC_ALL", utf8}};
    return testkit::run(prog, o);
}

// Ours and the system's sort give the same output for each set of arguments, followed by
// the files.
void expect_as_system_sort(const std::vector<std::vector<std::string>>& arg_sets,
                           const std::vector<std::string>& files) {
    for (const auto& args : arg_sets) {
        auto a = args;
        a.insert(a.end(), files.begin(), files.end());
        auto r = run(testkit::bin_path("sort"), a);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, run("/usr/bin/sort", a).out) << testing::PrintToString(args);
    }
}

TEST(SortLocaleDifferential, LongCommonBeginningsAsTheSystemSort) {
    if (!have_locale(utf8) || access("/usr/bin/sort", X_OK) != 0) GTEST_SKIP();
    testkit::temp_dir dir;
    auto in = dir.write("in", prefixed_text(7, 6000));
    auto other = dir.write("other", prefixed_text(8, 3000));
    const std::string ours = testkit::bin_path("sort");
    expect_as_system_sort({{}, {"-u"}, {"-S", "64k"}, {"-S", "64k", "-u"}}, {in, other});
    // Sorted runs merged with -m, and checked with -c and -c -u.
    auto sorted_in = dir.write("sorted_in", run("/usr/bin/sort", {in}).out);
    auto sorted_other = dir.write("sorted_other", run("/usr/bin/sort", {other}).out);
    expect_as_system_sort({{"-m"}, {"-m", "-u"}}, {sorted_in, sorted_other});
    auto unique = dir.write("unique", run("/usr/bin/sort", {"-u", in}).out);
    EXPECT_EQ(run(ours, {"-c", sorted_in}).status, 0);
    EXPECT_EQ(run(ours, {"-c", "-u", unique}).status, 0);
    EXPECT_EQ(run(ours, {"-c", "-u", sorted_in}).status, 1);
    // Lines told apart only by their last characters, far beyond the kept part.
    const std::string b(45, 'a');
    auto pair = dir.write("pair", b + "é\n" + b + "e\n");
    auto r = run(ours, {"-c", pair});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sort: disorder: " + b + "e\n");
    auto cased = dir.write("cased", b + "e\n" + b + "E\n" + b + "e\n");
    EXPECT_EQ(run(ours, {"-u", cased}).out, b + "e\n" + b + "E\n");
}

// Month keys that tie on most lines, whose whole lines then decide, far beyond the
// beginnings they share: in memory, through temporaries, merged, and reversed.
TEST(SortLocaleDifferential, TiedMonthKeysAsTheSystemSort) {
    if (!have_locale(utf8) || access("/usr/bin/sort", X_OK) != 0) GTEST_SKIP();
    static const char* const months[] = {"Jan", "FEB", "mar", "April", "Dec", "sep"};
    auto month_text = [](unsigned seed, size_t lines) {
        std::mt19937 gen(seed);
        std::string text = prefixed_text(seed, lines), s;
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            s += std::string(months[gen() % 6]) + " " + text.substr(at, nl - at) + "\n";
            at = nl + 1;
        }
        return s;
    };
    testkit::temp_dir dir;
    auto in = dir.write("in", month_text(9, 6000));
    auto other = dir.write("other", month_text(10, 3000));
    expect_as_system_sort(
        {{"-k1,1M"}, {"-k1,1M", "-S", "64k"}, {"-k1,1M", "-k2,2"}, {"-r", "-k1,1M"}}, {in, other});
    auto sorted_in = dir.write("sorted_in", run("/usr/bin/sort", {"-k1,1M", in}).out);
    auto sorted_other = dir.write("sorted_other", run("/usr/bin/sort", {"-k1,1M", other}).out);
    expect_as_system_sort({{"-m", "-k1,1M"}}, {sorted_in, sorted_other});
}

// UTF-8 input whose characters cross the boundaries of the reading buffers (the 16384
// bytes of a file's stdio buffer, whatever standard input uses), whole or broken, in
// lines of every length: read as the system's sort reads it, or refused as unreadable.
TEST(SortLocaleDifferential, Utf8AcrossReadBuffers) {
    if (!have_locale(utf8) || access("/usr/bin/sort", X_OK) != 0) GTEST_SKIP();
    testkit::temp_dir dir;
    // Characters of one to four bytes, with a newline among them so that the random part breaks
    // into lines. The eight entries match the modulo below.
    static const char* const chars[] = {"a", "é", "日", "😀", "\n", "Z", " ", "ß"};
    // Created once outside the loop, so each shift gets a different random part, yet the same one
    // in each run of the test.
    std::mt19937 gen(11);
    for (int shift = 0; shift < 4; shift++) {
        // Three-byte characters from an offset of shift bytes, so that one of them
        // straddles each multiple of 16384 in turn; then characters of every size.
        std::string text(size_t(shift), 'x');
        while (text.size() < 70000) text += "本";
        // Ends a single line of at least 70000 bytes. In it, shift 0 puts a character at byte
        // 16383, with one byte before the boundary at 16384; shift 2 starts one at 16382, with two
        // bytes before it; shift 1 starts one exactly on the boundary.
        text += "\n";
        while (text.size() < 140000) text += chars[gen() % 8];
        // The text must end with a newline, or sort would add its warning about a missing one to
        // the messages compared below.
        text += "\n";
        auto f = dir.write("in" + std::to_string(shift), text);
        for (bool stdin_input : {false, true}) {
            testkit::run_options o;
            o.env = {{"LC_ALL", utf8}};
            // Without a file argument sort reads standard input, so the same bytes arrive through
            // the other reading path.
            if (stdin_input)
                o.input = text;
            else
                o.args.push_back(f);
            auto ours = testkit::run(testkit::bin_path("sort"), o);
            EXPECT_EQ(ours.status, 0) << ours.err;
            EXPECT_EQ(ours.out, testkit::run("/usr/bin/sort", o).out) << shift;
        }
        // The same with a broken character at the first buffer boundary and further on.
        for (size_t at : {size_t(16383), size_t(16384), size_t(40000)}) {
            std::string b = text;
            // 0xff occurs nowhere in UTF-8, and 0xe6 0x97 begins a three-byte character whose last
            // byte does not follow. Inserted at 16383, that pair has one byte on each side of the
            // boundary, while 0xff at 16384 is the first byte after it. All three places lie
            // within the long first line.
            b.insert(at, at == 16384 ? "\xff" : "\xe6\x97");
            auto bad = dir.write("bad", b);
            testkit::run_options o;
            o.env = {{"LC_ALL", utf8}};
            o.args = {bad};
            auto r = testkit::run(testkit::bin_path("sort"), o);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "sort: can't read " + bad +
                                 ": Invalid or incomplete multibyte or wide character\n");
            // The input must be refused before anything is written, so not even the valid lines
            // may appear.
            EXPECT_EQ(r.out, "");
        }
    }
}

}  // namespace
