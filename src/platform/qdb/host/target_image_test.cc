// Target images: what they define, what they refuse, and reads of variables and memory.
#include "platform/qdb/host/target_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Parses short image texts and compares the bytes read back, or the refusal, with literal
// expectations. Accepted texts go through parsed, which reports a refusal with its line and
// message but still returns the image, so the reads that follow run either way. Variables are
// mostly read through var as byte vectors, memory straight from the image. The refusal cases call
// parse themselves, since they expect it to fail.
qdb::target_image parsed(const char* text) {
    qdb::target_image image;
    qdb::image_error err;
    EXPECT_TRUE(image.parse(text, err)) << err.line << ": " << err.message;
    return image;
}

// Cuts the buffer to the size read_var returned. A failed read gives an empty vector, which equals
// none of the values expected here, so it still fails the comparison.
std::vector<unsigned char> var(const qdb::target_image& image, const char* name, size_t size = 64) {
    std::vector<unsigned char> buf(size);
    const ssize_t n = image.read_var(buf.data(), buf.size(), name);
    if (n < 0) return {};
    buf.resize(n);
    return buf;
}

using bytes = std::vector<unsigned char>;

TEST(TargetImage, ItemsAreBigEndian) {
    auto image = parsed(
        "# comment\n"
        "\n"
        "var a u32:0x11223344   # trailing comment\n"
        "var b s16:-2 u8:7 s8:-128 x:DEadBE\n"
        "var c u64:18446744073709551615 s64:-9223372036854775808\n"
        "var d s32:-0x80000000 u16:65535\r\n");
    EXPECT_EQ(var(image, "a"), (bytes{0x11, 0x22, 0x33, 0x44}));
    // Items lie end to end without padding, 2+1+1+3 bytes: -2 as s16 is 0xfffe, -128 as s8 is
    // 0x80, and x takes its digits in pairs whatever their case.
    EXPECT_EQ(var(image, "b"), (bytes{0xff, 0xfe, 7, 0x80, 0xde, 0xad, 0xbe}));
    EXPECT_EQ(var(image, "c"),
              (bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    // This definition ends in CR LF, so ff ff also shows that the carriage return is not taken
    // into the number.
    EXPECT_EQ(var(image, "d"), (bytes{0x80, 0, 0, 0, 0xff, 0xff}));
}

TEST(TargetImage, VariableReads) {
    auto image = parsed("var four u32:1\n");
    EXPECT_EQ(var(image, "four", 4), (bytes{0, 0, 0, 1}));
    // The nines would reveal a partial copy: the variable's first byte is 0.
    unsigned char small[3] = {9, 9, 9};
    EXPECT_EQ(image.read_var(small, sizeof small, "four"), -1);  // does not fit
    EXPECT_EQ(small[0], 9);
    EXPECT_EQ(image.read_var(small, sizeof small, "missing"), -1);
}

TEST(TargetImage, MemoryReads) {
    auto image = parsed(
        "mem 1000 x:0102\n"
        "mem 0x1002 x:0304\n"  // touches the first range
        "mem 2000 x:aa\n"
        "mem ffffffffffffffff x:ee\n");
    unsigned char buf[8] = {};
    // Crosses from the range 0x1000-0x1001 into the one at 0x1002, so touching ranges must read as
    // one.
    EXPECT_EQ(image.read(buf, 4, 0x1000), 4);
    EXPECT_EQ(bytes(buf, buf + 4), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(image.read(buf, 8, 0x1001), 3);  // short where the memory ends
    EXPECT_EQ(bytes(buf, buf + 3), (bytes{2, 3, 4}));
    EXPECT_EQ(image.read(buf, 1, 0x0fff), -1);
    EXPECT_EQ(image.read(buf, 1, 0x1004), -1);
    EXPECT_EQ(image.read(buf, 8, 0x2000), 1);
    EXPECT_EQ(image.read(buf, 8, 0xffffffffffffffff), 1);  // no wrap to address 0
    // A read of zero bytes succeeds even where no memory is defined.
    EXPECT_EQ(image.read(buf, 0, 0x5000), 0);
}

TEST(TargetImage, RefusesBadDefinitions) {
    // The line counts blank lines too, and the message must match exactly. Two bytes at f cover
    // 0xf and 0x10, so a range that starts below an earlier one can still overlap it.
    const struct {
        const char* text;
        int line;
        const char* message;
    } cases[] = {
        {"var a u32:1\nvar a u32:2\n", 2, "variable defined twice: a"},
        {"vra a u32:1\n", 1, "unknown definition: vra"},
        {"var a\n", 1, "definition without bytes: a"},
        {"var\n", 1, "definition without bytes: "},
        {"var a 1234\n", 1, "item without a type: 1234"},
        {"var a x:123\n", 1, "odd or empty hexadecimal bytes: x:123"},
        {"var a x:\n", 1, "odd or empty hexadecimal bytes: x:"},
        {"var a x:zz\n", 1, "bad hexadecimal bytes: x:zz"},
        {"var a u24:1\n", 1, "unknown item type: u24:1"},
        {"var a f32:1\n", 1, "unknown item type: f32:1"},
        {"var a u8:256\n", 1, "number out of range: u8:256"},
        {"var a u8:-1\n", 1, "number out of range: u8:-1"},
        {"var a s8:128\n", 1, "number out of range: s8:128"},
        {"var a s8:-129\n", 1, "number out of range: s8:-129"},
        {"var a u64:18446744073709551616\n", 1, "bad number: u64:18446744073709551616"},
        {"var a u32:12ab\n", 1, "bad number: u32:12ab"},
        {"\n\nmem zz x:00\n", 3, "bad address: zz"},
        {"mem ffffffffffffffff x:0000\n", 1, "memory past the last address: ffffffffffffffff"},
        {"mem 10 x:0000\nmem 11 x:00\n", 2, "memory overlaps an earlier range: 11"},
        {"mem 10 x:0000\nmem f x:0000\n", 2, "memory overlaps an earlier range: f"},
        {"mem 10 x:00\nmem 8 x:"
         "000000000000000000\n",
         2, "memory overlaps an earlier range: 8"},
    };
    for (const auto& c : cases) {
        qdb::target_image image;
        qdb::image_error err;
        EXPECT_FALSE(image.parse(c.text, err)) << c.text;
        EXPECT_EQ(err.line, c.line) << c.text;
        EXPECT_EQ(err.message, c.message) << c.text;
    }
}

}  // namespace
