// The locale data that key conversion uses, filled once by field_initialize.
#pragma once

#include <cstddef>
#include <cwchar>
#include <cwctype>

struct field_locale_t {
    char month[12][100];
    size_t month_length[12];
    wchar_t month_wide[12][21];
    size_t month_wide_length[12];
    int decimal_point;      // byte
    int thousands_sep;      // byte, -1 = none
    int mon_thousands_sep;  // byte, -1 = none
    int mon_decimal_point;  // byte, -1 = none
    wchar_t w_decimal_point;
    wchar_t w_thousands_sep;  // 0 = none
    wchar_t w_mon_thousands_sep;
    wchar_t w_mon_decimal_point;
    bool copy_collation;  // the collation is "C": text is its own transform
    bool blank[256];      // white space other than newline
};

extern field_locale_t field_locale;

inline bool is_blank_byte(unsigned char c) {
    return field_locale.blank[c];
}
inline bool is_blank_wide(wchar_t c) {
    return c != L'\n' && iswspace(wint_t(c));
}
