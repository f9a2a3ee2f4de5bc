// The word-resolution modules loaded by wbprobe, and the EUC class layer beneath one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/euc/euc_classes.h"
#include "testing/run_program.h"

namespace {

// The text must be the last of args, since run puts the module's path just before it; args may
// therefore not be empty.
struct probe {
    std::string module;  // wordbind_euc or wordbind_unicode
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

testkit::run_result run(const probe& p) {
    testkit::run_options o;
    o.args = p.args;
    // For example, {"-t", "2", "ab"} becomes -t 2 module ab, the order getopt and the two operands
    // need.
    o.args.insert(o.args.end() - 1, testkit::lib_path(p.module + ".so"));
    o.env = p.env;
    o.env.push_back({"LC_ALL", "C.UTF-8"});
    o.unset_env = {"MC_FILLER", "MB_CONSERVATIVE_EDIT"};
    // Both variables are kept out of the child so that the caller's environment cannot change the
    // answers; one that the probe sets itself has to come off that list.
    for (const auto& [name, value] : p.env)
        if (name == "MC_FILLER" || name == "MB_CONSERVATIVE_EDIT") std::erase(o.unset_env, name);
    return testkit::run(testkit::bin_path("wbprobe"), o);
}

// The kinds, bind strengths and delimiters wbprobe printed, one entry per line but the
// filler's.
std::vector<std::string> answers(const testkit::run_result& r) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t nl = r.out.find('\n', at);
        std::string line = r.out.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("char ", 0) == 0)
            out.push_back("kind " + line.substr(line.rfind(' ') + 1));
        else if (line.rfind("pair ", 0) == 0)
            out.push_back(line.substr(5));
    }
    return out;
}

std::string filler(const testkit::run_result& r) {
    size_t at = r.out.find("filler ");
    // Skips the 7 characters of "filler " and takes 10, which is 0x and eight hex digits. A run
    // that printed no filler gives an empty string, which matches no expected value.
    return at == std::string::npos ? "" : r.out.substr(at + 7, 10);
}

TEST(WordbindEuc, KindsBindStrengthsAndDelimiters) {
    struct row {
        // Where a plain a follows an escaped byte the literal is split, because a is a hex digit
        // and would otherwise be read as part of the escape.
        const char* text;  // EUC-JP bytes
        std::vector<std::string> want;
    } rows[] = {
        {"a ", {"kind 1", "bind 5 delim \" \"", "kind 0"}},
        {"ab", {"kind 1", "bind 6 delim \"\"", "kind 1"}},
        {"_9", {"kind 1", "bind 6 delim \"\"", "kind 1"}},
        {"\xb4\xc1\xbb\xfa", {"kind 2", "bind 4 delim \" \"", "kind 2"}},   // 漢字
        {"\xa4\xa2\xa4\xa4", {"kind 10", "bind 6 delim \"\"", "kind 10"}},  // あい
        {"\xa5\xa2\xa5\xa4", {"kind 3", "bind 6 delim \"\"", "kind 3"}},    // アイ
        {"\xa3\xc1\xa3\xb1", {"kind 4", "bind 6 delim \"\"", "kind 4"}},    // Ａ１
        {"\xa1\xa2\xa2\xa8", {"kind 5", "bind 3 delim \" \"", "kind 6"}},   // 、※
        {"\xa6\xc1\xa6\xc2", {"kind 7", "bind 6 delim \"\"", "kind 7"}},    // αβ
        {"\xa7\xd1\xa7\xd2", {"kind 8", "bind 6 delim \"\"", "kind 8"}},    // аб
        {"\xa8\xa1"
         "a",
         {"kind 9", "bind 3 delim \" \"", "kind 1"}},                            // ─a
        {"\x8e\xb1\x8f\xb0\xa1", {"kind 12", "bind 0 delim \" \"", "kind 13"}},  // ｱ, JIS X 0212
        {"\x8f\xb0\xa1"
         "a",
         {"kind 13", "bind -1 delim \" \"", "kind 1"}},
        {"\xa9\xa1\xf5\xa1", {"kind 9", "bind 3 delim \" \"", "kind 9"}},  // rows 9, 85
    };
    // Each row checks a table entry and the joining rule separately: two characters of kind 2 bind
    // with strength 4 yet get a space, because _wddelim_ joins equal kinds only for 1, 3, 4, 7, 8
    // and 10.
    for (const row& r : rows) {
        auto res = run({"wordbind_euc", {"-e", r.text}, {}});
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(answers(res), r.want) << r.text;
    }
}

TEST(WordbindEuc, ConservativeEditSeparatesEveryJoinOfTypeTwo) {
    // The value is empty on purpose: initialize checks only that the variable exists.
    probe p{"wordbind_euc", {"-e", "-t", "2", "ab"}, {{"MB_CONSERVATIVE_EDIT", ""}}};
    EXPECT_EQ(answers(run(p)),
              (std::vector<std::string>{"kind 1", "bind 6 delim \" \"", "kind 1"}));
    // With type 1 the same environment has no effect, and two characters of kind 1 are joined with
    // an empty delimiter again.
    p.args = {"-e", "-t", "1", "ab"};
    EXPECT_EQ(answers(run(p))[1], "bind 6 delim \"\"");
}

TEST(WordbindUnicode, KindsByClassAndRangeWithFixedBindAndDelimiter) {
    // The five characters are a, a comma, U+AC00, U+4E00 and a space, one for each kind from 0 to
    // 4; the third and fourth are the first codes of their ranges.
    auto res = run({"wordbind_unicode", {"-t", "2", "a,\xea\xb0\x80\xe4\xb8\x80 "}, {}});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(answers(res),
              (std::vector<std::string>{"kind 0", "bind 6 delim \" \"", "kind 1",
                                        "bind 6 delim \" \"", "kind 2", "bind 6 delim \" \"",
                                        "kind 3", "bind 6 delim \" \"", "kind 4"}));
    // The Unicode build gives a space whatever the variable says, even for two letters.
    probe p{"wordbind_unicode", {"-t", "2", "ab"}, {{"MB_CONSERVATIVE_EDIT", "1"}}};
    EXPECT_EQ(answers(run(p))[1], "bind 6 delim \" \"");
}

TEST(Wordbind, MultiColumnFiller) {
    // An empty value converts to length 0, 0xff is invalid UTF-8 and 0x01 is not printable, so all
    // three fall back to the tilde, 0x7e. "#x" shows that only the first character counts. Both
    // modules agree because the locale is C.UTF-8, where the EUC build skips its process-code
    // step.
    struct row {
        const char* value;  // nullptr: unset
        const char* want;
    } rows[] = {
        {nullptr, "0x0000007e"}, {"", "0x0000007e"},   {"\xff", "0x0000007e"},
        {"\x01", "0x0000007e"},  {"#x", "0x00000023"}, {"\xc3\xa9", "0x000000e9"},
    };
    for (const char* module : {"wordbind_euc", "wordbind_unicode"}) {
        for (const row& r : rows) {
            probe p{module, {"a"}, {}};
            if (r.value) p.env.push_back({"MC_FILLER", r.value});
            EXPECT_EQ(filler(run(p)), r.want) << module << " " << (r.value ? r.value : "unset");
        }
    }
}

// In an EUC-JP locale the EUC build's filler is the process code it gives the same
// character in text (HIRAGANA A: 0x30001222), not the C library's wide character (0x3042).
TEST(WordbindEuc, FillerAsAProcessCodeInAnEucLocale) {
    // This only finds out whether the locale is installed; the next call puts the test process
    // back in the C locale, and the child gets its own through LC_ALL.
    if (!std::setlocale(LC_ALL, "ja_JP.EUC-JP")) GTEST_SKIP() << "no ja_JP.EUC-JP locale";
    std::setlocale(LC_ALL, "C");
    // The options are built by hand because run adds LC_ALL=C.UTF-8.
    testkit::run_options o;
    o.args = {"-e", testkit::lib_path("wordbind_euc.so"), "\xa4\xa2"};
    o.env = {{"LC_ALL", "ja_JP.EUC-JP"}, {"MC_FILLER", "\xa4\xa2"}};
    testkit::run_result r = testkit::run(testkit::bin_path("wbprobe"), o);
    ASSERT_EQ(r.status, 0) << r.err;
    // The low seven bits of 0xa4 and 0xa2 are 0x24 and 0x22; 0x24 shifted left by 7 is 0x1200, and
    // with 0x22 and the code set bits that makes 0x30001222.
    EXPECT_EQ(filler(r), "0x30001222");
    EXPECT_NE(r.out.find("char 0x30001222"), std::string::npos) << r.out;
    o.args[1] = testkit::lib_path("wordbind_unicode.so");
    EXPECT_EQ(filler(testkit::run(testkit::bin_path("wbprobe"), o)), "0x00003042");
}

// Messages begin with the name the probe was run by; answers that cannot be written fail.
TEST(Wbprobe, MessagesAndLostOutput) {
    testkit::run_options o;
    o.argv0 = "/some/where/wbprobe";
    // The module must load for this case to work, since the text is decoded only after the hooks
    // are found.
    o.args = {testkit::lib_path("wordbind_unicode.so"), "\xff"};
    o.env = {{"LC_ALL", "C.UTF-8"}};
    testkit::run_result r = testkit::run(testkit::bin_path("wbprobe"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wbprobe: invalid character in the text\n");
    o.args = {"/nonexistent/module.so", "a"};
    r = testkit::run(testkit::bin_path("wbprobe"), o);
    EXPECT_EQ(r.status, 1);
    // Only the start is compared, as the rest is the dynamic loader's own wording.
    EXPECT_EQ(r.err.rfind("wbprobe: /nonexistent/module.so: ", 0), 0u) << r.err;

    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    o.argv0.clear();
    // The shell takes the first argument after the command as $0 and the next as $1. exec replaces
    // the shell with the probe, so the status and message checked are the probe's own.
    o.args = {"-c", "exec \"$0\" \"$1\" ab >/dev/full", testkit::bin_path("wbprobe"),
              testkit::lib_path("wordbind_unicode.so")};
    r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wbprobe: write error: No space left on device\n");
}

TEST(EucClasses, ProcessCodesAndClasses) {
    wint_t wc = 0;
    const unsigned char kanji[] = {0xb4, 0xc1};
    ASSERT_EQ(euc_process_code(kanji, 2, &wc), 2u);
    EXPECT_EQ(wc, 0x30001a41u);
    EXPECT_TRUE(isideogram(wc));
    EXPECT_FALSE(isenglish(wc));
    // The second byte lacks the high bit that both bytes of a code set 1 character carry.
    const unsigned char bad[] = {0xb4, 0x41};
    EXPECT_EQ(euc_process_code(bad, 2, &wc), 0u);
    EXPECT_EQ(euc_process_code(kanji, 1, &wc), 0u);  // cut short
    EXPECT_TRUE(isnumber(0x300011b1));               // １
    EXPECT_TRUE(isenglish(0x300011fa));              // ｚ
    EXPECT_TRUE(_iswctype(0x30001222, EUC_HIRAGANA));
    EXPECT_FALSE(_iswctype(0x30001222, EUC_KATAKANA));
    EXPECT_FALSE(_iswctype(0x10000031, EUC_HIRAGANA));  // another code set
    // Bit 14 lies above the two seven-bit halves of a process code, so the class lookup has to
    // reject it rather than ignore it and find the kanji.
    EXPECT_FALSE(isideogram(0x30001a41 | 0x4000));      // no such code
}

}  // namespace
