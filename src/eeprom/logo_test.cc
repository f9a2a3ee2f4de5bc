// Tests of the logo file loader and the password acceptance rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "eeprom/eeprom.h"
#include "eeprom/testing/logo_files.h"
#include "testing/run_program.h"

using eeprom::loadlogo_stream;

namespace {

// Checks the logo loader on texts held in memory, and the password class and length rules on a
// table of entries. Loader cases go through load, which gives back the result code, the picture
// buffer and the captured standard error together, so a test can compare exact messages as well as
// bytes.
struct loaded {
    int result;
    std::vector<unsigned char> bytes;
    std::string err;
};

loaded load(std::string text) {
    // The 0xEE fill makes bytes the loader never wrote stand out in a comparison.
    loaded l{0, std::vector<unsigned char>(512, 0xEE), ""};
    FILE* fp = fmemopen(text.data(), text.size(), "r");
    testing::internal::CaptureStderr();
    l.result = loadlogo_stream(fp, "logo.txt", 64, 64, l.bytes.data());
    l.err = testing::internal::GetCapturedStderr();
    std::fclose(fp);
    return l;
}

}  // namespace

TEST(Loadlogo, SixteenAndThirtyTwoBitFormsGiveTheSameBytes) {
    loaded a = load(testlogo::logo_text(16));
    loaded b = load(testlogo::logo_text(32));
    EXPECT_EQ(a.result, 0) << a.err;
    EXPECT_EQ(b.result, 0) << b.err;
    EXPECT_EQ(a.bytes, testlogo::picture());
    EXPECT_EQ(b.bytes, testlogo::picture());
    // Keywords in any order and padding text; items without commas, text after the last.
    std::string loose = "/* Valid_bits_per_item=32 junk Height=64\n Width=64 Depth=1 */";
    // 128 items of four bytes fill the 512. The first item, 0x1, is stored high byte first as 00
    // 00 00 01, so index 3 holds 1 and index 4 starts the ffffffff item.
    for (int i = 0; i < 128; ++i) loose += " 0x" + std::string(i % 2 ? "ffffffff" : "1");
    loaded c = load(loose + " trailing text");
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_EQ(c.bytes[3], 1);
    EXPECT_EQ(c.bytes[4], 0xff);
}

TEST(Loadlogo, HeaderAndDataErrors) {
    const std::string header_error = "header format error in logo.txt\n";
    const std::string data_error = "data format error in logo.txt\n";
    std::string items;
    // Four 16-bit items make a row, so 64 rows need 256. Each item is eight characters long, so
    // cutting eight from the end removes exactly one.
    for (int i = 0; i < 256; ++i) items += "0x1234, ";
    struct row {
        std::string text;
        std::string err;
    } rows[] = {
        {"/* Width=48 */" + items, header_error},
        {"/* Height=65 */" + items, header_error},
        {"/* Depth=2 */" + items, header_error},
        {"/* Format_version=2 */" + items, header_error},
        {"/* Valid_bits_per_item=8 */" + items, header_error},
        {"/* Width=64 " + items, header_error},  // no "*/"
        {"", header_error},
        {"/* Width=64 */" + items.substr(0, items.size() - 8), data_error},  // one item short
        {"/* */ 0x12, zz", data_error},
        {"/* Depth=1 Format_version=1 Dep Width=64 **/" + items, ""},
    };
    for (const row& r : rows) {
        loaded l = load(r.text);
        EXPECT_EQ(l.result, r.err.empty() ? 0 : 1) << r.text.substr(0, 40);
        EXPECT_EQ(l.err, r.err) << r.text.substr(0, 40);
    }
}

TEST(PasswordRules, Acceptance) {
    // The classes value adds 1 for digits, 2 for lower case, 4 for upper case and 8 for anything
    // else, so "ABc12" gives 7.
    struct row {
        const char* entry;
        int classes;
        bool ok;
    } rows[] = {
        {"12345678", 1, false}, {"abcde", 2, false}, {"abcdef", 2, true}, {"ABCDEF", 4, true},
        {"abc12", 3, true},     {"abc1", 3, false},  {"ABc12", 7, true},  {"aB3d", 7, true},
        {"aB3", 7, false},      {"!!!!", 8, true},   {"a!", 10, false},   {"\xe9t\xe9s", 10, true},
        {"AB12", 5, false},     {"ABcde", 6, true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(eeprom::password_classes(r.entry), r.classes) << r.entry;
        EXPECT_EQ(eeprom::password_acceptable(r.classes, std::string(r.entry).size()), r.ok)
            << r.entry;
    }
}
