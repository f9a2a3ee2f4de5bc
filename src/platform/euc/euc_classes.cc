// Character classes of EUC process codes, by JIS X 0208 row and column.
#include "platform/euc/euc_classes.h"

namespace {

// Packs EUC-JP bytes into process codes and sorts the codes into character classes.
// euc_process_code does the packing; jis_place undoes it for code set 1, giving the row and column
// on which the class functions decide. Codes of other sets fail in jis_place, so they belong to no
// class.
constexpr uint32_t SET_MASK = 0x30000000;
constexpr uint32_t SET1 = 0x30000000;

// The JIS row (1..94) and column (1..94) of a code-set-1 process code; false otherwise.
bool jis_place(wint_t wc, int& row, int& col) {
    // The second test refuses bits outside the set number and the two 7-bit halves. Callers may
    // read row and col only after a true result.
    if ((wc & SET_MASK) != SET1 || (wc & ~(SET_MASK | 0x3fff)) != 0) return false;
    // The bytes B0 A1 give 0x30001821, whose halves 0x30 and 0x21 make row 16, column 1, the first
    // place isideogram accepts.
    row = static_cast<int>((wc >> 7) & 0x7f) - 0x20;
    col = static_cast<int>(wc & 0x7f) - 0x20;
    return row >= 1 && row <= 94 && col >= 1 && col <= 94;
}

}  // namespace

int isideogram(wint_t wc) {
    int row, col;
    return jis_place(wc, row, col) && row >= 16 && row <= 84;
}

int isenglish(wint_t wc) {
    int row, col;
    // Row 3: A-Z at columns 33-58, a-z at 65-90.
    return jis_place(wc, row, col) && row == 3 &&
           ((col >= 33 && col <= 58) || (col >= 65 && col <= 90));
}

int isnumber(wint_t wc) {
    int row, col;
    return jis_place(wc, row, col) && row == 3 && col >= 16 && col <= 25;
}

int _iswctype(wint_t wc, uint32_t mask) {
    int row, col;
    if (!jis_place(wc, row, col)) return 0;
    // Rows 3 and 16 to 84 leave this at 0, so no mask matches them; isenglish, isnumber and
    // isideogram cover those.
    uint32_t cls = 0;
    if (row == 1)
        cls = EUC_PUNCT;
    else if (row == 2)
        cls = EUC_SYMBOL;
    else if (row == 4)
        cls = EUC_HIRAGANA;
    else if (row == 5)
        cls = EUC_KATAKANA;
    else if (row == 6)
        cls = EUC_GREEK;
    else if (row == 7)
        cls = EUC_CYRILLIC;
    else if (row == 8)
        cls = EUC_LINE;
    else if (row >= 9 && row <= 15)
        cls = EUC_SPECIAL;
    else if (row >= 85)
        cls = EUC_USER;
    return (cls & mask) != 0;
}

size_t euc_process_code(const unsigned char* s, size_t n, wint_t* wc) {
    auto high = [](unsigned char c) { return c >= 0xa1 && c <= 0xfe; };
    if (n == 0) return 0;
    if (s[0] < 0x80) {
        *wc = s[0];
        return 1;
    }
    if (s[0] == 0x8e) {  // SS2: half-width katakana
        // The length is tested before s[1] is read, and *wc is not written when 0 is returned.
        if (n < 2 || s[1] < 0xa1 || s[1] > 0xdf) return 0;
        *wc = 0x10000000 | (s[1] & 0x7f);
        return 2;
    }
    if (s[0] == 0x8f) {  // SS3: JIS X 0212
        if (n < 3 || !high(s[1]) || !high(s[2])) return 0;
        *wc = 0x20000000 | static_cast<wint_t>((s[1] & 0x7f) << 7) | (s[2] & 0x7f);
        return 3;
    }
    if (n < 2 || !high(s[0]) || !high(s[1])) return 0;
    *wc = 0x30000000 | static_cast<wint_t>((s[0] & 0x7f) << 7) | (s[1] & 0x7f);
    return 2;
}
