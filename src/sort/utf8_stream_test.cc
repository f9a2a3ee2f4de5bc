// The UTF-8 reader and writer against the C library's own converters, through the
// stdio buffer and through the portable path that never looks into a FILE.
#include "sort/utf8_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the reader and writer by running the same text through them and through mbrtowc and
// wcrtomb, and comparing both the characters and the point of failure. read_all drives utf8_read
// in small pieces and library_read builds the expected result in the same struct. The fixture must
// set a UTF-8 locale first, because the library's converters follow it.
struct read_result {
    std::wstring text;
    bool failed = false;
};

// Reads all of bytes with a small stdio buffer, room characters at a time.
read_result read_all(const std::string& bytes, bool portable, size_t room = 7) {
    read_result r;
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    EXPECT_NE(f, nullptr);
    // Thirteen bytes make long inputs refill in mid-line and can split a character across refills,
    // so decode_buffered has to hand over to decode_one.
    char buffer[13];
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    utf8_set_portable(portable);
    std::vector<wchar_t> chunk(room);
    for (;;) {
        size_t n = utf8_read(f, chunk.data(), room, false, &r.failed);
        // Appended before the failure test, so characters decoded ahead of a bad sequence are
        // compared too.
        r.text.append(chunk.data(), n);
        if (r.failed || n == 0) break;
    }
    // The switch is global and would otherwise leak into later tests.
    utf8_set_portable(false);
    fclose(f);
    return r;
}

read_result library_read(const std::string& bytes) {
    read_result r;
    mbstate_t st{};
    for (size_t at = 0; at < bytes.size();) {
        wchar_t w;
        size_t n = mbrtowc(&w, bytes.data() + at, bytes.size() - at, &st);
        // The second value means the input ends inside a character, which utf8_read also reports
        // as a failure.
        if (n == size_t(-1) || n == size_t(-2)) {
            r.failed = true;
            break;
        }
        r.text += w;
        // mbrtowc returns 0 for a NUL, which still takes one byte; adding 0 would loop for ever.
        at += n == 0 ? 1 : n;
    }
    return r;
}

class Utf8Stream : public testing::Test {
  protected:
    void SetUp() override {
        if (setlocale(LC_ALL, "en_US.UTF-8") == nullptr && setlocale(LC_ALL, "C.UTF-8") == nullptr)
            GTEST_SKIP() << "no UTF-8 locale";
    }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(Utf8Stream, ReadsAsTheCLibraryOnBothPaths) {
    const std::string cases[] = {
        "plain ascii\nand a second line that is longer than the buffer\n",
        "caf\xc3\xa9 \xce\xb1\xce\xb2\xce\xb3 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80\n",
        std::string("nul\0inside\n", 11),
        "broken \xc3 here\n",
        "surrogate \xed\xa0\x80\n",
        "overlong \xc0\xaf\n",
        "cut at the end \xe6\xbc",
        "\xf8\x88\x80\x80\x80 old five-byte form\n",
    };
    for (const auto& bytes : cases) {
        read_result want = library_read(bytes);
        for (bool portable : {false, true}) {
            read_result got = read_all(bytes, portable);
            EXPECT_EQ(got.text, want.text) << bytes << " portable " << portable;
            EXPECT_EQ(got.failed, want.failed) << bytes << " portable " << portable;
        }
    }
}

TEST_F(Utf8Stream, WritesAsTheCLibrary) {
    std::wstring text = L"a\u00e9\u03b1\u6f22\U0001F600\n";
    // Above 0x3FFFFFF, so it takes the longest, six-byte form.
    text += wchar_t(0x7FFFFFF);
    // Six bytes each is the room utf8_encode requires: 42 for these seven characters, of which
    // 1+2+2+3+4+1+6 = 19 are used.
    std::string got(text.size() * 6, '\0');
    got.resize(utf8_encode(text.data(), text.size(), got.data()));
    std::string want;
    mbstate_t st{};
    for (wchar_t w : text) {
        char buf[MB_LEN_MAX];
        size_t n = wcrtomb(buf, w, &st);
        ASSERT_NE(n, size_t(-1));
        want.append(buf, n);
    }
    EXPECT_EQ(got, want);
}

}  // namespace
