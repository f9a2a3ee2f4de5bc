// The word-resolution hooks a locale's module gives the C library.
#pragma once

#include <wchar.h>

extern "C" {
// The kind of a character, in this module's own numbering.
int _wdchkind_(wchar_t wc);
// How strongly `wc1` followed by `wc2` binds; `type` says how the caller joins them.
int _wdbindf_(wchar_t wc1, wchar_t wc2, int type);
// What separates the two words when they are joined: a 0-terminated wide string in a
// buffer of the module's own, overwritten by the next call.
wchar_t* _wddelim_(wchar_t wc1, wchar_t wc2, int type);
// The character that fills the spare columns of a multi-column character.
wchar_t _mcfiller_(void);
}
