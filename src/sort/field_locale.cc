// field_initialize: month names, numeric characters and the collation transform.
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>

#include "sort/field.h"
#include "sort/field_locale.h"

// Fills the one global table that key conversion reads instead of asking the C library for each
// line. The month names are upper-cased, in bytes and in wide characters, so conversion can match
// folded text against them, and each numeric character is kept in both forms too. The values are a
// snapshot: setlocale and the c_collation setting must be in place before field_initialize runs.
field_locale_t field_locale;

// The first byte of a locale string, -1 when it is empty.
static int first_byte(const char* s) {
    return (s == nullptr || *s == 0) ? -1 : (unsigned char)*s;
}

// The first character of a locale string, 0 when it is empty.
static wchar_t first_wide(const char* s) {
    if (s == nullptr || *s == 0) return 0;
    wchar_t w;
    // Resets the conversion state, so that an earlier partial character cannot affect this one.
    mbtowc(nullptr, nullptr, 0);
    if (mbtowc(&w, s, MB_CUR_MAX) <= 0) return (unsigned char)*s;
    return w;
}

void field_initialize(sort_t* settings) {
    field_locale_t& L = field_locale;
    static const char* const c_months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int m = 0; m < 12; m++) {
        if (settings->c_collation) {
            strcpy(L.month[m], c_months[m]);
        } else {
            struct tm t;
            memset(&t, 0, sizeof t);
            t.tm_mon = m;
            // On a result of 0 strftime leaves the buffer unspecified, so the name is made empty.
            if (strftime(L.month[m], sizeof L.month[m], "%b", &t) == 0) L.month[m][0] = 0;
            for (char* p = L.month[m]; *p; p++) *p = char(toupper((unsigned char)*p));
        }
        L.month_length[m] = strlen(L.month[m]);
        // At most 20 characters are converted, which leaves the last of the 21 places for the
        // terminator.
        size_t n = mbstowcs(L.month_wide[m], L.month[m], 20);
        // An unconvertible name gets length 0, which the wide month conversion skips.
        if (n == size_t(-1)) n = 0;
        L.month_wide[m][n] = 0;
        for (size_t i = 0; i < n; i++)
            L.month_wide[m][i] = wchar_t(towupper(wint_t(L.month_wide[m][i])));
        L.month_wide_length[m] = wcslen(L.month_wide[m]);
    }
    struct lconv* lc = localeconv();
    L.decimal_point = first_byte(lc->decimal_point);
    if (L.decimal_point < 0) L.decimal_point = '.';
    L.thousands_sep = first_byte(lc->thousands_sep);
    L.mon_thousands_sep = first_byte(lc->mon_thousands_sep);
    L.mon_decimal_point = first_byte(lc->mon_decimal_point);
    L.w_decimal_point = first_wide(lc->decimal_point);
    if (L.w_decimal_point == 0) L.w_decimal_point = L'.';
    L.w_thousands_sep = first_wide(lc->thousands_sep);
    L.w_mon_thousands_sep = first_wide(lc->mon_thousands_sep);
    L.w_mon_decimal_point = first_wide(lc->mon_decimal_point);
    L.copy_collation = settings->c_collation;
    for (int c = 0; c < 256; c++) L.blank[c] = c != '\n' && isspace(c);
}
