// Unit tests of the value formatters, list splitting, -o parsing and terminal names.
#include "tasklist/formatters.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <clocale>
#include <cstring>
#include <string>

#include "tasklist/format_table.h"
#include "tasklist/lists.h"
#include "tasklist/terminal_names.h"

namespace tasklist {
namespace {

// Checks the pure formatters with tables of inputs and expected text, and then the neighbours they
// work with: list splitting, column parsing and terminal names. Results of the start-time, fitting
// and cleaning code depend on the time zone and the locale, which belong to the whole process.
// Tests that need a certain zone or locale therefore set it first, and those that change the
// locale put "C" back for the tests after them. A row's input is streamed after its expectation,
// so that a failure names the row.
TEST(Percent, FractionsOfOneHundred) {
    struct row {
        unsigned x;
        int width;
        const char* want;
    } rows[] = {{0x8000, 4, "99.9"},   {0, 4, " 0.0"},      {0x4000, 4, "50.0"},
                {0xffff, 4, "99.9"},   {0x0042, 4, " 0.2"}, {0x0010, 6, "   0.1"},
                {0x0001, 6, "   0.0"}, {0x2000, 2, "25.0"}, {0x8000, 7, "   99.9"}};
    for (const auto& r : rows) EXPECT_EQ(format_percent(r.x, r.width), r.want) << r.x;
}

// The largest unit present decides the form: 3599 stays "59:59" without an hour field, while 86400
// + 300 shows its zero hours as "1-00:05:00". Negative input is clamped to zero first, and the day
// count has no upper limit of two digits.
TEST(Duration, DaysHoursMinutesSeconds) {
    struct row {
        long s;
        const char* want;
    } rows[] = {{0, "0:00"},
                {5, "0:05"},
                {754, "12:34"},
                {3725, "01:02:05"},
                {3900, "01:05:00"},
                {86400 + 7384, "1-02:03:04"},
                {86400 + 300, "1-00:05:00"},
                {3599, "59:59"},
                {-3, "0:00"},
                {100 * 86400, "100-00:00:00"}};
    for (const auto& r : rows) EXPECT_EQ(format_duration(r.s), r.want) << r.s;
}

// The comparison is strictly greater than 500000000 ns, so exactly half a second is dropped:
// 10.500000000 s gives 10, and one nanosecond more gives 11.
TEST(Rounding, HalfSecondsRoundUpOnlyAboveTheHalf) {
    EXPECT_EQ(rounded_seconds({10, 500000000}), 10);
    EXPECT_EQ(rounded_seconds({10, 500000001}), 11);
    EXPECT_EQ(rounded_seconds({0, 0}), 0);
}

TEST(StartTime, DayBoundary) {
    // format_start converts with localtime_r, so the zone must be fixed and tzset called before
    // the expected clock times hold on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    time_t now = 1700000000;  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(format_start({now - 86400, 0}, now, "%b %d"), "22:13:20");
    // One second past the day switches from the time of day to the date: the difference is 86401,
    // and the test for the short form is <= 86400.
    EXPECT_EQ(format_start({now - 86401, 0}, now, "%b %d"), "Nov 13");
    EXPECT_EQ(format_start({now - 86401, 0}, now, "%b_%d"), "Nov_13");
    EXPECT_EQ(format_start({now - 86400 * 40, 0}, now, "%B %d, %Y"), "October");  // kept to 7
}

// Dates are cut to seven display columns, never inside a character.
TEST(StartTime, CutByCharactersInMultibyteLocales) {
    setenv("TZ", "UTC", 1);
    tzset();
    time_t now = 1766534400;  // 2025-12-24 00:00:00 UTC
    struct row {
        const char* locale;
        const char* form;
        const char* want;
    } rows[] = {
        {"ja_JP.UTF-8", "%b_%d", "12\xe6\x9c\x88_21"},  // 12月_21: seven columns, eight bytes
        {"ja_JP.eucJP", "%b_%d", "12\xb7\xee_21"},
        {"ja_JP.UTF-8", "%B %d, %Y", "12\xe6\x9c\x88 21"},
        {"C.UTF-8", "%b_%d", "Dec_21"},
    };
    // The Japanese rows tell columns from bytes: the character for month is two columns but three
    // bytes in UTF-8, so a cut after seven bytes would lose the last digit of "21". In EUC-JP the
    // same character takes two bytes.
    for (const row& r : rows) {
        if (!std::setlocale(LC_ALL, r.locale)) {
            ADD_FAILURE() << r.locale << " is not installed";
            // A locale that is missing fails its own row only; the other rows still run.
            continue;
        }
        EXPECT_EQ(format_start({now - 3 * 86400, 0}, now, r.form), r.want) << r.locale;
    }
    std::setlocale(LC_ALL, "C");
}

// Runs a test in a UTF-8 locale and restores "C" afterwards. SetUp only records whether the locale
// could be set, so each test must look at ok itself and skip before it relies on multibyte
// conversion.
class Utf8 : public ::testing::Test {
  protected:
    void SetUp() override { ok = std::setlocale(LC_ALL, "C.UTF-8") != nullptr; }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    bool ok = false;
};

TEST_F(Utf8, FitCountsDisplayColumnsWithinTheByteLimit) {
    if (!ok) GTEST_SKIP() << "no C.UTF-8 locale";
    const char* wide = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad";  // 5 wide
    EXPECT_EQ(fit_width(wide, 80, 8), 12);  // four characters of two columns
    // The fourth character would bring the width from 6 to 8 columns, so three characters of three
    // bytes remain.
    EXPECT_EQ(fit_width(wide, 80, 7), 9);
    EXPECT_EQ(fit_width(wide, 10, 80), 9);  // the fourth character would pass 10 bytes
    // Eight columns end after "wo"; the accented letter takes two bytes for one column, which
    // makes nine bytes.
    EXPECT_EQ(fit_width("h\xc3\xa9llo world", 16, 8), 9);
    EXPECT_EQ(fit_width("short", 16, 8), 5);
    EXPECT_EQ(fit_width("a\xff"
                        "bcdefghijk",
                        16, 80),
              8);                                          // not convertible
    EXPECT_EQ(fit_width("e\xcc\x81xyz", 16, 80), 8);       // a combining mark has no width
    EXPECT_EQ(fit_width("0123456789abcdef", 16, 80), 16);  // no terminator inside the limit
}

TEST_F(Utf8, CleaningRemovesUnprintableCharacters) {
    if (!ok) GTEST_SKIP() << "no C.UTF-8 locale";
    char area[80];
    std::memset(area, 0, sizeof area);
    std::strcpy(area,
                "a\tb\x01"
                "c\xff"
                "d\xc3\xa9"
                "e");
    // The tab, the two control bytes \x01 and \xff go, each as one byte, and the rest moves up;
    // the two-byte letter stays whole.
    clean_args(area, sizeof area);
    EXPECT_STREQ(area,
                 "abcd\xc3\xa9"
                 "e");
    // The area is full and has no terminator, so clean_args must place one at byte 79. The control
    // character at 78 is then the last one before it and is replaced by the terminator, which
    // leaves 78 characters.
    std::memset(area, 'x', sizeof area);
    area[78] = '\x02';
    clean_args(area, sizeof area);
    EXPECT_EQ(std::strlen(area), 78u);
    // A multibyte character cut by the end of the area is removed.
    std::memset(area, 'y', sizeof area);
    // These are the first two bytes of a three-byte character, and the terminator takes the third
    // place. The conversion is incomplete, so the bytes are removed one after the other: first
    // \xe6, then \x97, which now stands at 77.
    area[77] = '\xe6';
    area[78] = '\x97';
    clean_args(area, sizeof area);
    EXPECT_EQ(std::string(area), std::string(77, 'y'));
}

TEST(ListItems, SeparatorsAndCuts) {
    // Runs of mixed separators, also at either end, give no empty items.
    EXPECT_EQ(list_items(" ,a,b  c\td,, "), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(list_items(""), std::vector<std::string>{});
    EXPECT_EQ(list_items(std::string(40, 'z')), (std::vector<std::string>{std::string(29, 'z')}));
    EXPECT_TRUE(numeric_item("0123"));
    EXPECT_FALSE(numeric_item("12x"));
    EXPECT_FALSE(numeric_item(""));
    EXPECT_FALSE(numeric_item("-1"));
    EXPECT_EQ(item_value("4194304"), 4194304);
    // The value is capped at INT32_MAX instead of wrapping round to some real ID.
    EXPECT_EQ(item_value("99999999999"), INT32_MAX);
    // User and group IDs take the whole 32-bit range.
    struct id_row {
        const char* item;
        bool ok;
        uint32_t id;
    } ids[] = {{"0", true, 0},
               {"0abc", true, 0},
               {"3000000000", true, 3000000000u},
               {"4294967295", true, ~0u},
               {"4294967296", false, 0},
               {"99999999999x", false, 0}};
    for (const auto& r : ids) {
        // No row expects 12345, so a matching ID proves that id_value wrote its result.
        uint32_t id = 12345;
        EXPECT_EQ(id_value(r.item, id), r.ok) << r.item;
        if (r.ok) {
            EXPECT_EQ(id, r.id) << r.item;
        }
    }
    EXPECT_EQ(terminal_item("04").name, "tty04");
    EXPECT_EQ(terminal_item("console").name, "console");
    EXPECT_EQ(terminal_item("nosuchterminal").dev, -1);
    // "tty" and 29 digits make 32 characters, which are cut to 30.
    EXPECT_EQ(terminal_item(std::string(29, '1')).name.size(), 30u);
}

TEST(ParseFormat, NamesHeadersAndWidths) {
    auto table = make_format_table(7);
    column_list list;
    std::vector<std::string> unknown;
    bool lwps = false;
    // The calls append to the same list, so the indexes below run on across them: pid, ppid and
    // lwp are 0 to 2, then args, comm and f. The unknown name takes no column.
    parse_format("pid, ppid  bogus,lwp", table, list, unknown, lwps);
    parse_format("args=Command line  ", table, list, unknown, lwps);
    parse_format("comm= x ", table, list, unknown, lwps);
    parse_format("f=", table, list, unknown, lwps);
    ASSERT_EQ(list.columns.size(), 6u);
    EXPECT_EQ(unknown, std::vector<std::string>{"bogus"});
    EXPECT_TRUE(lwps);
    EXPECT_TRUE(list.any_header);
    EXPECT_EQ(list.columns[0].width, 7);  // the process-ID width
    EXPECT_EQ(list.columns[0].header, "PID");
    EXPECT_EQ(list.columns[2].fmt->id, col::lwp);
    EXPECT_EQ(list.columns[3].header, "Command line");
    EXPECT_EQ(list.columns[3].width, 80);  // raised to the minimum
    EXPECT_EQ(list.columns[4].header, "x");
    EXPECT_EQ(list.columns[4].width, 8);  // " x " is 3 wide, the minimum 8
    EXPECT_EQ(list.columns[5].header, "");
    EXPECT_EQ(list.columns[5].width, 2);
    // A fresh list is needed here, because any_header is already true in the first one.
    column_list none;
    parse_format("pid=", table, none, unknown, lwps);
    EXPECT_FALSE(none.any_header);
    EXPECT_EQ(table.size(), 40u);
}

TEST(TerminalNames, PathsBecomeShortNames) {
    struct row {
        const char* path;
        const char* name;
    } rows[] = {{"/dev/pts/3", "pts/3"},
                {"/dev/console", "console"},
                {"/dev/ttyS0", "ttyS0"},
                {"/dev/serial/by-id/usb-0", "by-id/usb-0"},
                {"/dev/abcdefghijklmnopqrstuvwxyz", "lmnopqrstuvwxy"},
                {"/dev/x/abcdefghijklmnopqrstu", "ghijklmnopqrst"}};
    for (const auto& r : rows) {
        char name[16];
        // Longer paths keep at most their last two components, without "/dev/". Names over the
        // limit come out as 14 characters: of the letters a to z, l to y remain.
        terminal_names::name_from_path(r.path, name);
        EXPECT_STREQ(name, r.name) << r.path;
    }
    terminal_names t;
    EXPECT_STREQ(t.lookup(procfs::PRNODEV), "?");
    EXPECT_STREQ(t.lookup(makedev(250, 77)), "??");
}

}  // namespace
}  // namespace tasklist
