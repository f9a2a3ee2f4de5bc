// Character classes of EUC process codes for the Japanese EUC locale family (ja_JP.eucJP).
//
// The C library of this system keeps wide characters as Unicode in every locale, so the
// EUC word-resolution module gets its characters as EUC process codes, and their classes
// from this layer.  A process code carries its code set in bits 29 and 28:
//
//   code set 0 (ASCII, one byte b < 0x80)            b
//   code set 1 (JIS X 0208, bytes c1 c2 in A1..FE)    0x30000000 | (c1 & 0x7f) << 7 | (c2 & 0x7f)
//   code set 2 (half-width katakana, 8E c)            0x10000000 | (c & 0x7f)
//   code set 3 (JIS X 0212, 8F c1 c2)                 0x20000000 | (c1 & 0x7f) << 7 | (c2 & 0x7f)
//
// Classes of code set 1, by JIS X 0208 row (the first byte less 0xA0):
//   row 1 punctuation and symbols         EUC_PUNCT
//   row 2 other symbols                   EUC_SYMBOL
//   row 3 digits and Latin letters        isnumber, isenglish
//   row 4 hiragana                        EUC_HIRAGANA
//   row 5 katakana                        EUC_KATAKANA
//   row 6 Greek                           EUC_GREEK
//   row 7 Cyrillic                        EUC_CYRILLIC
//   row 8 box drawing                     EUC_LINE
//   rows 9-15 vendor symbols              EUC_SPECIAL
//   rows 16-84 kanji (levels 1 and 2)     isideogram
//   rows 85-94 vendor and user kanji      EUC_USER
// A class function is false for every other code, and for codes of other code sets.
#pragma once

#include <wchar.h>

#include <cstddef>
#include <cstdint>

// Class masks for _iswctype.
inline constexpr uint32_t EUC_PUNCT = 0x00040000;
inline constexpr uint32_t EUC_SYMBOL = 0x00080000;
inline constexpr uint32_t EUC_GREEK = 0x00100000;
inline constexpr uint32_t EUC_CYRILLIC = 0x00400000;
inline constexpr uint32_t EUC_LINE = 0x00800000;
inline constexpr uint32_t EUC_SPECIAL = 0x02000000;
inline constexpr uint32_t EUC_USER = 0x04000000;
inline constexpr uint32_t EUC_KATAKANA = 0x08000000;
inline constexpr uint32_t EUC_HIRAGANA = 0x10000000;

// A JIS X 0208 kanji (code set 1, rows 16 to 84).
int isideogram(wint_t wc);
// A Latin letter of code set 1 (row 3).
int isenglish(wint_t wc);
// A digit of code set 1 (row 3).
int isnumber(wint_t wc);
// Whether `wc` is in any of the classes of `mask` (the EUC_ masks above).
int _iswctype(wint_t wc, uint32_t mask);

// The process code of the EUC-JP character at the start of `s` (at most `n` bytes) in
// *wc, and the number of bytes it took; 0 when `s` starts with an incomplete or invalid
// sequence.
size_t euc_process_code(const unsigned char* s, size_t n, wint_t* wc);
