// Key bytes, key definitions, memory sizes and temporary files, tested through the
// library itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include "sort/field.h"
#include "sort/memory.h"
#include "sort/stream.h"
#include "sort/tempfile.h"
#include "testing/run_program.h"

namespace {

// Settings in the C locale with the keys given as -k arguments.
struct keyed {
    // Value-initialized, so the key chain starts out null and the global type and options are
    // zero.
    sort_t settings{};
    explicit keyed(std::vector<std::string> keydefs, uint32_t separator = 0) {
        // Has to precede field_initialize, which reads month names, numeric characters and white
        // space from the current locale.
        setlocale(LC_ALL, "C");
        settings.c_collation = true;
        settings.single_byte = true;
        // The separator byte goes into the top byte of the 32-bit value: ':' (0x3A) becomes
        // 0x3A000000.
        settings.field_separator = separator << 24;
        for (const auto& k : keydefs) field_parse_keydef(&settings, k.c_str());
        field_initialize(&settings);
        // Parsing leaves the conversion pointer of a key zeroed, so this follows the parsing and
        // precedes any call of key().
        field_choose_conversions(&settings);
    }
    ~keyed() {
        while (field_t* k = settings.keys) {
            settings.keys = k->next;
            field_delete(k);
        }
    }
    // Builds the key of one line and returns a copy of its bytes. The record starts without a key
    // buffer, conversion allocates one in growing mode, and it is freed here once copied.
    std::string key(const std::string& text) {
        line_rec_t line{};
        line.text = const_cast<char*>(text.data());
        line.length = int64_t(text.size());
        int64_t n = field_convert(settings.keys, &line, KEY_GROWS, separator_arg(&settings));
        // The length is passed explicitly because keys contain zero bytes.
        std::string k(line.key, size_t(n));
        free(line.key);
        return k;
    }
};

// Takes ints so that values such as 0xFF and embedded zeros can be listed; a plain string literal
// would end at its first zero.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

struct key_case {
    std::string keydef;
    std::string line;
    std::string key;
};

class KeyBytes : public testing::TestWithParam<key_case> {};

// Instantiated under the prefix Keys, so these run as Keys/KeyBytes, apart from the plain KeyBytes
// tests below.
TEST_P(KeyBytes, Encode) {
    const auto& c = GetParam();
    keyed k({c.keydef});
    EXPECT_EQ(k.key(c.line), c.key) << c.keydef << " on '" << c.line << "'";
}

// A numeric key is a sign byte ('0' negative, '1' zero, '2' positive), a four-byte exponent with
// the most significant byte first, the digits and a terminator. Every spelling of zero must give
// these same bytes.
const std::string zero = bytes({'1', 0, 0, 0, 0, '0', 0});

// The exponent counts integer digits without leading zeros, so 007 has 1. For a negative number it
// is -count - 2 (two digits give -4, 0xFFFFFFFC), digits become 9 - d, and 0xFF ends them so that
// -12.50 sorts before -12.5. Months are stored as 2 to 13; other text follows a byte 1 and so
// sorts first. Reversing turns each byte c into 0xFF - c ('a', 0x61, gives 0x9E) and appends 0xFF.
// In "2.2,3.1" the key runs from offset 2 up to offset 6 of the line, which is "bcd ".
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyBytes,
    testing::Values(
        key_case{"1n", "12", bytes({'2', 0, 0, 0, 2, '1', '2', 0})},
        key_case{"1n", "0.5", bytes({'2', 0, 0, 0, 0, '.', '5', 0})},
        key_case{"1n", "007", bytes({'2', 0, 0, 0, 1, '7', 0})},
        key_case{"1n", "1.50", bytes({'2', 0, 0, 0, 1, '1', '.', '5', '0', 0})},
        key_case{"1n", "-12.50",
                 bytes({'0', 0xFF, 0xFF, 0xFF, 0xFC, '8', '7', '.', '4', '9', 0xFF, 0})},
        key_case{"1n", " -0012.50",
                 bytes({'0', 0xFF, 0xFF, 0xFF, 0xFC, '8', '7', '.', '4', '9', 0xFF, 0})},
        key_case{"1n", "-12.5", bytes({'0', 0xFF, 0xFF, 0xFF, 0xFC, '8', '7', '.', '4', 0xFF, 0})},
        key_case{"1n", "", zero}, key_case{"1n", "0", zero}, key_case{"1n", "-0", zero},
        key_case{"1n", "0.000", zero}, key_case{"1n", "+5", zero}, key_case{"1n", "-", zero},
        key_case{"1M", "jan", bytes({2, 0})}, key_case{"1M", "January", bytes({2, 0})},
        key_case{"1M", " feb", bytes({3, 0})}, key_case{"1M", "dec", bytes({13, 0})},
        key_case{"1M", "xyz", bytes({1, 'x', 'y', 'z', 0})},
        key_case{"1M", "ja", bytes({1, 'j', 'a', 0})},
        key_case{"1,1r", "ab", bytes({0x9E, 0x9D, 0xFF, 0})},
        key_case{"2,2r", "ab", bytes({0xFF, 0})}, key_case{"1f", "aB-c", "AB-C" + bytes({0})},
        key_case{"1d", "a-b c.", "ab c" + bytes({0})},
        key_case{"2,2", "a  b c", "  b" + bytes({0})}, key_case{"2b,2", "a  b c", "b" + bytes({0})},
        key_case{"2.2,3.1", "a bcd ef", "bcd " + bytes({0})},
        key_case{"1,1", "x", "x" + bytes({0})}, key_case{"2", "x", bytes({0})}));

// With a separator, two in a row enclose an empty field, blanks are ordinary field text, and a
// missing field gives just the terminator. The separator itself stays out of the key even when it
// ends the line, as in "abc:".
TEST(KeyBytes, SeparatorFields) {
    keyed k({"2,2"}, ':');
    EXPECT_EQ(k.key("a::c"), bytes({0}));
    EXPECT_EQ(k.key("a"), bytes({0}));
    EXPECT_EQ(k.key("a:b:c"), "b" + bytes({0}));
    EXPECT_EQ(k.key("a: b"), " b" + bytes({0}));
    keyed first({"1,1"}, ':');
    EXPECT_EQ(first.key("abc:def"), "abc" + bytes({0}));
    EXPECT_EQ(first.key("abc:"), "abc" + bytes({0}));
}

// Keys are joined in the order of their definitions, not of the fields in the line, and each has
// its own terminator.
TEST(KeyBytes, SeveralKeysConcatenate) {
    keyed k({"2,2n", "1,1"});
    EXPECT_EQ(k.key("x 3"), bytes({'2', 0, 0, 0, 1, '3', 0, 'x', 0}));
}

// The key area is on the stack and must not be reallocated, so this mode returns -1 instead of
// growing it. Six letters and a terminator need 7 bytes and fail in 4; two letters need 3 and fit.
TEST(KeyBytes, ModeTwoReportsWhatDoesNotFit) {
    keyed k({"1"});
    char area[4];
    line_rec_t line{};
    line.text = const_cast<char*>("abcdef");
    line.length = 6;
    line.key = area;
    line.key_capacity = sizeof area;
    EXPECT_EQ(field_convert(k.settings.keys, &line, 2, 0), -1);
    line.length = 2;
    EXPECT_EQ(field_convert(k.settings.keys, &line, 2, 0), 3);
}

struct position_case {
    std::string text;
    bool obsolete;
    bool start;
    int32_t field;
    int64_t offset;
};

// In the -k form fields and start offsets count from 1 and are stored from 0, so "2.3" becomes
// field 1, offset 2. An end with a nonzero offset also moves back one field ("4.5" gives 3, 5),
// while "4" and "4.0" keep field 4 to mean the whole of it. Obsolescent positions are stored as
// written. The start "1.0" yields offset -1, which field_parse_keydef raises to 0 later.
TEST(KeyPositions, ParseAsGiven) {
    const position_case cases[] = {
        {"2.3", false, true, 1, 2}, {"4.5", false, false, 3, 5}, {"2", false, true, 1, 0},
        {"4", false, false, 4, 0},  {"4.0", false, false, 4, 0}, {"1", true, true, 1, 0},
        {"2", true, false, 2, 0},   {"0.2", true, true, 0, 2},   {"1.0", false, true, 0, -1},
    };
    for (const auto& c : cases) {
        field_t* f = field_new(nullptr);
        // Bit 2 marks a start position and bit 1 the obsolescent form.
        int mode = (c.start ? 2 : 0) | (c.obsolete ? 1 : 0);
        EXPECT_EQ(field_parse_position(f, c.text.c_str(), mode, int(c.text.size())), 0);
        EXPECT_EQ(c.start ? f->start_field : f->end_field, c.field) << c.text;
        EXPECT_EQ(c.start ? f->start_offset : f->end_offset, c.offset) << c.text;
        field_delete(f);
    }
    field_t* f = field_new(nullptr);
    // A second dot is reported by the result 1, before any position is stored in the key.
    EXPECT_EQ(field_parse_position(f, "1.2.3", 2, 5), 1);
    field_delete(f);
}

// The first offset is 2^64 + 1, which would wrap to 1. Fields stop at INT32_MAX and offsets at
// INT64_MAX / 2; the -k start adjustment then takes 1 off.
TEST(KeyPositions, NumbersSaturate) {
    // Past the largest field and offset a number stays at the largest: it never wraps.
    const position_case cases[] = {
        {"2.18446744073709551617", false, true, 1, INT64_MAX / 2 - 1},
        {"20000000000000000002", false, true, INT32_MAX - 1, 0},
        {"3.99999999999999999999999", true, true, 3, INT64_MAX / 2},
        {"2.9223372036854775807", false, false, 1, INT64_MAX / 2},
    };
    for (const auto& c : cases) {
        field_t* f = field_new(nullptr);
        int mode = (c.start ? 2 : 0) | (c.obsolete ? 1 : 0);
        EXPECT_EQ(field_parse_position(f, c.text.c_str(), mode, int(c.text.size())), 0);
        EXPECT_EQ(c.start ? f->start_field : f->end_field, c.field) << c.text;
        EXPECT_EQ(c.start ? f->start_offset : f->end_offset, c.offset) << c.text;
        field_delete(f);
    }
}

TEST(KeyDefinitions, ClampsAndDrops) {
    sort_t s{};
    field_parse_keydef(&s, "0");
    ASSERT_NE(s.keys, nullptr);
    EXPECT_EQ(s.keys->start_field, 0);
    field_parse_keydef(&s, "1.0");
    EXPECT_EQ(s.keys->next->start_offset, 0);
    // Both definitions are empty ranges and add no key: "3,2" starts and ends at field 2, offset
    // 0, and "2.6,2.5" starts and ends at field 1, offset 5.
    field_parse_keydef(&s, "3,2");
    field_parse_keydef(&s, "2.6,2.5");
    EXPECT_EQ(s.keys->next->next, nullptr);
    // Globals are copied into a key when it is parsed, so the two keys already in the chain keep
    // their old values.
    s.global_type = FIELD_NUMERIC;
    s.global_options = FIELD_REVERSE;
    field_parse_keydef(&s, "2,2");
    // A modifier of its own cuts the key off from both the global type and the global options.
    field_parse_keydef(&s, "3b");
    field_t* inherit = s.keys->next->next;
    EXPECT_EQ(inherit->type, FIELD_NUMERIC);
    EXPECT_EQ(inherit->options, FIELD_REVERSE);
    EXPECT_EQ(inherit->next->type, FIELD_TEXT);
    EXPECT_EQ(inherit->next->options, FIELD_OWN | FIELD_BLANK_START);
    while (field_t* k = s.keys) {
        s.keys = k->next;
        field_delete(k);
    }
}

// A number without a suffix counts in units of 1024 bytes. Text without a leading number, negative
// values, percentages above 100 and overflowing sizes all give 0.
TEST(Memory, Sizes) {
    EXPECT_EQ(strtomem("2m"), 2097152u);
    EXPECT_EQ(strtomem("100"), 102400u);
    EXPECT_EQ(strtomem("1.5k"), 1536u);
    EXPECT_EQ(strtomem("10b"), 10u);
    EXPECT_EQ(strtomem("3G"), 3ull << 30);
    EXPECT_EQ(strtomem("1t"), 1ull << 40);
    EXPECT_EQ(strtomem("x"), 0u);
    EXPECT_EQ(strtomem("-5"), 0u);
    EXPECT_EQ(strtomem("120%"), 0u);
    EXPECT_EQ(strtomem("99999999999999999999t"), 0u);
    uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    // The division comes first, as the remainder it drops would otherwise change the expected
    // value.
    EXPECT_EQ(strtomem("50%"), 50 * (physical / 100));
    // Small requests are raised to 65536 bytes, larger ones such as 1 << 20 are kept, and 0 picks
    // a size between 64 KiB and 16 MiB.
    EXPECT_EQ(available_memory(1024), 65536u);
    EXPECT_EQ(available_memory(1 << 20), 1u << 20);
    EXPECT_GE(available_memory(0), 65536u);
    EXPECT_LE(available_memory(0), 16777216u);
}

TEST(Memory, WholePagesOneMoreForAnExactMultiple) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    stream_t* s = stream_new(STREAM_STDIO);
    stream_set_size(s, 2 * page);
    // An exact multiple gets an extra page, so 2 pages and 2 pages plus one byte both come to 3,
    // and the second call has nothing to reallocate.
    EXPECT_EQ(s->buffer_length, 3 * page);
    char* kept = s->buffer;
    kept[0] = 'k';
    stream_set_size(s, 2 * page + 1);
    EXPECT_EQ(s->buffer, kept);  // same length: the buffer and its content stay
    stream_set_size(s, 0);
    EXPECT_EQ(s->buffer, nullptr);
    EXPECT_EQ(s->buffer_length, 0u);
    // Size 0 has already released the buffer, which leaves only the stream itself to free.
    free(s);
}

// A symbolic link occupies the next temporary name. Opening must pass over it to another name with
// the same stem, leaving the link and the file it points to as they were.
TEST(TemporaryFiles, NeverThroughAPlantedName) {
    testkit::temp_dir dir;
    auto victim = dir.write("victim", "precious\n");
    set_file_template(dir.path().c_str());
    bump_file_template();
    std::string planted = get_file_template();
    ASSERT_EQ(planted.rfind(dir.path() + "/stmAAA", 0), 0u);
    ASSERT_EQ(planted.substr(planted.size() - 9), ".00000001");
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    // A heap copy, because open_temporary takes the address of the pointer and may change the
    // name; the result is freed at the end.
    char* path = strdup(planted.c_str());
    int fd = open_temporary(&path);
    ASSERT_GE(fd, 0);
    EXPECT_NE(std::string(path), planted);
    EXPECT_EQ(std::string(path).substr(0, planted.size() - 9),
              planted.substr(0, planted.size() - 9));
    ASSERT_EQ(write(fd, "run\n", 4), 4);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    // Only the owner may read or write the temporary file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testkit::read_file(victim), "precious\n");
    // Uses lstat because stat would follow the link and describe the victim file.
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    unlink(path);
    unlink(planted.c_str());
    free(path);
}

}  // namespace
