// The escape forms of target strings.
#include "taskargs/escape.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "taskargs/fatal.h"

namespace taskargs {
namespace {

// The escape letter of a control character; 0 when it has none.
char escape_letter(unsigned c) {
    switch (c) {
        case '\a':
            return 'a';
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\v':
            return 'v';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        // The backslash maps to itself, so callers can drop just the prefix and still emit one
        // backslash.
        case '\\':
            return '\\';
        default:
            return 0;
    }
}

void octal(std::string& out, unsigned char c) {
    // Room for the backslash, three digits and the NUL: byte 0x1b becomes "\033".
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
}

}  // namespace

std::string ascii_escape(const std::string& s, bool backslash) {
    std::string out;
    for (unsigned char c : s) {
        if (char letter = escape_letter(c)) {
            // With backslash false, a backslash in the input comes out single while a tab still
            // becomes "\t". This lets text that is already escaped pass through again unchanged.
            if (c != '\\' || backslash) out += '\\';
            out += letter;
        } else if (c >= 0x80 || c < 0x20 || c == 0x7f) {
            octal(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string wide_escape(const std::string& s, bool backslash) {
    std::mbstate_t st{};
    const char* src = s.c_str();
    // With a null destination this only counts the characters, without the NUL, and shows whether
    // s is valid in the locale. The second call needs a fresh state and source pointer.
    size_t n = std::mbsrtowcs(nullptr, &src, 0, &st);
    if (n == static_cast<size_t>(-1)) return ascii_escape(s, backslash);
    std::vector<wchar_t> wide(n + 1);
    src = s.c_str();
    st = std::mbstate_t{};
    std::mbsrtowcs(wide.data(), &src, n + 1, &st);
    std::wstring out;
    for (size_t i = 0; i < n; ++i) {
        wchar_t wc = wide[i];
        unsigned c = static_cast<unsigned>(wc);
        // Only codes below 0x80 may reach escape_letter; other characters are judged by iswprint.
        if (char letter = wc >= 0 && c < 0x80 ? escape_letter(c) : 0) {
            if (c != '\\' || backslash) out += L'\\';
            out += static_cast<wchar_t>(letter);
        } else if (std::iswprint(static_cast<wint_t>(wc))) {
            out += wc;
        } else {
            char bytes[MB_LEN_MAX];
            std::mbstate_t ws{};
            size_t k = std::wcrtomb(bytes, wc, &ws);
            if (k == static_cast<size_t>(-1)) continue;  // no form in this locale: dropped
            std::string oct;
            // Each byte gets its own escape: U+0085 in UTF-8 is C2 85 and becomes "\302\205".
            for (size_t j = 0; j < k; ++j) octal(oct, static_cast<unsigned char>(bytes[j]));
            for (char o : oct) out += static_cast<wchar_t>(o);
        }
    }
    // MB_CUR_MAX is the most bytes one character can take, so the buffer cannot be too small; the
    // extra byte is for the NUL.
    std::vector<char> back(MB_CUR_MAX * out.size() + 1);
    if (std::wcstombs(back.data(), out.c_str(), back.size()) == static_cast<size_t>(-1))
        throw fatal(error_line("wcstombs failed unexpectedly"));
    return back.data();
}

}  // namespace taskargs
