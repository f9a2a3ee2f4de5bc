// Padded output of numbers and text without the work of a printf format, for the line printers.
#pragma once

#include <cstdio>
#include <cstring>

namespace tasklist {

// n blanks.
inline void put_blanks(std::FILE* out, long n) {
    static const char blanks[] = "                                                                ";
    while (n > 0) {
        size_t k =
            n < static_cast<long>(sizeof blanks - 1) ? static_cast<size_t>(n) : sizeof blanks - 1;
        fwrite_unlocked(blanks, 1, k, out);
        n -= static_cast<long>(k);
    }
}

// Text right-aligned in `width` columns, as "%*s" gives it.
inline void put_text(std::FILE* out, int width, const char* s) {
    size_t n = std::strlen(s);
    put_blanks(out, static_cast<long>(width) - static_cast<long>(n));
    fwrite_unlocked(s, 1, n, out);
}

// Text left-aligned in `width` columns, as "%-*s" gives it.
inline void put_text_left(std::FILE* out, int width, const char* s) {
    size_t n = std::strlen(s);
    fwrite_unlocked(s, 1, n, out);
    put_blanks(out, static_cast<long>(width) - static_cast<long>(n));
}

// A character right-aligned in `width` columns, as "%*c" gives it.
inline void put_char(std::FILE* out, int width, char c) {
    put_blanks(out, static_cast<long>(width) - 1);
    putc_unlocked(c, out);
}

// A decimal number right-aligned in `width` columns, as "%*d" ("%*lu") gives it.
inline void put_number(std::FILE* out, int width, long long v) {
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    unsigned long long u =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    put_blanks(out, static_cast<long>(width) - (end - p));
    fwrite_unlocked(p, 1, static_cast<size_t>(end - p), out);
}

inline void put_unsigned(std::FILE* out, int width, unsigned long long u) {
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    put_blanks(out, static_cast<long>(width) - (end - p));
    fwrite_unlocked(p, 1, static_cast<size_t>(end - p), out);
}

}  // namespace tasklist
