// Word-boundary resolution for one locale family: the EUC build (WORDBIND_EUC, EUC process
// codes with the code set in bits 29-28) or the Unicode build.
#include "wordbind/wordbind.h"

#include <langinfo.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#ifdef WORDBIND_EUC
#include "platform/euc/euc_classes.h"
#endif

#define WORDBIND_EXPORT __attribute__((visibility("default")))

namespace {

int32_t initialized = 0;
int32_t conservative_edit = 0;
const char* multicolumn_filler = nullptr;
wchar_t delimiter[2];

// Reads the environment on the first call of any hook, and never again.
void initialize() {
    if (initialized) return;
    if (std::getenv("MB_CONSERVATIVE_EDIT") != nullptr) conservative_edit = 1;
    multicolumn_filler = std::getenv("MC_FILLER");
    initialized = 1;
}

wchar_t* set_delimiter(bool space) {
    delimiter[0] = space ? L' ' : L'\0';
    delimiter[1] = L'\0';
    return delimiter;
}

#ifdef WORDBIND_EUC

// Bind strengths, first character's kind by second character's kind.  Kind 13 (code set
// 3, JIS X 0212) has the row of kind 12 (code set 2): the two supplementary sets bind
// with each other only.
const int32_t wd_bind_strength[14][14] = {
    {3, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, -1, -1, -1},
    {5, 6, 3, 5, 3, 3, 3, 3, 3, 3, 5, -1, -1, -1},
    {5, 3, 4, 3, 3, 3, 3, 3, 3, 5, 3, -1, -1, -1},
    {5, 6, 3, 6, 3, 3, 3, 3, 3, 5, 3, -1, -1, -1},
    {5, 3, 3, 3, 6, 3, 3, 3, 3, 5, 3, -1, -1, -1},
    {5, 3, 3, 3, 3, 3, 3, 3, 3, 5, 3, -1, -1, -1},
    {5, 3, 3, 3, 3, 3, 3, 3, 3, 5, 3, -1, -1, -1},
    {5, 3, 3, 3, 3, 3, 3, 6, 3, 5, 3, -1, -1, -1},
    {5, 3, 3, 3, 3, 3, 3, 3, 6, 5, 3, -1, -1, -1},
    {5, 3, 5, 5, 5, 5, 5, 5, 5, 3, 5, -1, -1, -1},
    {5, 6, 3, 3, 3, 3, 3, 3, 3, 5, 6, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0},
};

int code_set(wchar_t wc) {
    switch ((static_cast<uint32_t>(wc) >> 28) & 3) {
        case 0:
            return 0;
        case 3:
            return 1;
        case 1:
            return 2;
        default:
            return 3;
    }
}

int kind(wchar_t wc) {
    auto c = static_cast<wint_t>(wc);
    switch (code_set(wc)) {
        case 0:
            return (c < 0x80 && std::isalnum(static_cast<int>(c))) || c == '_' ? 1 : 0;
        case 2:
            return 12;
        case 3:
            return 13;
        default:
            break;
    }
    if (isideogram(c)) return 2;
    if (_iswctype(c, 0x8000000)) return 3;
    if (_iswctype(c, 0x10000000)) return 10;
    if (isenglish(c) || isnumber(c)) return 4;
    if (_iswctype(c, 0x40000)) return 5;
    if (_iswctype(c, 0x80000)) return 6;
    if (_iswctype(c, 0x100000)) return 7;
    if (_iswctype(c, 0x400000)) return 8;
    if (_iswctype(c, 0x6800000)) return 9;
    return 0;
}

#else

// The C library here counts Hangul and CJK ideographs as alphabetic, so their ranges are
// looked at before the alphabetic class (they hold no digits, "_" or punctuation).
int kind(wchar_t wc) {
    auto c = static_cast<wint_t>(wc);
    if ((c >= 0x1100 && c <= 0x11f9) || (c >= 0x3131 && c <= 0x318e) ||
        (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xffa0 && c <= 0xffdc))
        return 2;
    if (c >= 0x4e00 && c <= 0x9fa5) return 3;
    if (std::iswalpha(c) || std::iswdigit(c) || c == L'_') return 0;
    if (std::iswpunct(c)) return 1;
    return 4;
}

#endif

}  // namespace

extern "C" {

WORDBIND_EXPORT int _wdchkind_(wchar_t wc) {
    initialize();
    return kind(wc);
}

WORDBIND_EXPORT int _wdbindf_(wchar_t wc1, wchar_t wc2, int type) {
    (void)type;
    initialize();
#ifdef WORDBIND_EUC
    return wd_bind_strength[kind(wc1)][kind(wc2)];
#else
    (void)wc1;
    (void)wc2;
    return 6;
#endif
}

WORDBIND_EXPORT wchar_t* _wddelim_(wchar_t wc1, wchar_t wc2, int type) {
    initialize();
#ifdef WORDBIND_EUC
    if (conservative_edit && type == 2) return set_delimiter(true);
    int k = kind(wc1);
    bool joined = k == kind(wc2) && (k == 1 || k == 3 || k == 4 || k == 7 || k == 8 || k == 10);
    return set_delimiter(!joined);
#else
    (void)wc1;
    (void)wc2;
    (void)type;
    return set_delimiter(true);
#endif
}

WORDBIND_EXPORT wchar_t _mcfiller_(void) {
    initialize();
    if (multicolumn_filler == nullptr) return L'~';
    wchar_t wc;
    int n = std::mbtowc(&wc, multicolumn_filler, MB_CUR_MAX);
    if (n < 1 || !std::iswprint(static_cast<wint_t>(wc))) return L'~';
#ifdef WORDBIND_EUC
    // In an EUC-JP locale the characters this build sees are EUC process codes, not the C
    // library's wide characters: the filler is given the same way.
    if (std::strcmp(nl_langinfo(CODESET), "EUC-JP") == 0) {
        wint_t code;
        const auto* s = reinterpret_cast<const unsigned char*>(multicolumn_filler);
        if (euc_process_code(s, static_cast<size_t>(n), &code) == static_cast<size_t>(n))
            return static_cast<wchar_t>(code);
    }
#endif
    return wc;
}

}  // extern "C"
