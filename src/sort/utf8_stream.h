// The UTF-8 reader and writer of the wide streams, and the one access to the stdio
// read buffer that the fast reader uses.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cwchar>

// The bytes buffered in f and not yet read, when this C library's FILE is known here
// (false otherwise: the portable path reads through getc alone).
bool stdio_buffered(FILE* f, const unsigned char** begin, const unsigned char** end);
// Consumes the buffered bytes before `to` (from stdio_buffered).
void stdio_consume(FILE* f, const unsigned char* to);
// Takes the portable path even where the FILE is known (for tests).
void utf8_set_portable(bool yes);

// Reads UTF-8 from f as the wide readers do in a UTF-8 locale: at most room - 1
// characters, through the first newline; *failed set when it stopped at a byte sequence
// that is no character (as the C library's mbrtowc sees it). careful: one character at
// a time through getc (the plain form that the fast one must match).
size_t utf8_read(FILE* f, wchar_t* dst, size_t room, bool careful, bool* failed);
// Encodes n characters as UTF-8 at out (room for six bytes each); the byte count.
size_t utf8_encode(const wchar_t* text, size_t n, char* out);
