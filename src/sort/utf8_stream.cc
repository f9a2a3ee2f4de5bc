// UTF-8 read straight from a stdio buffer and written straight into bytes: the wide
// streams' converters in a UTF-8 locale, which must agree with the C library's.
#include "sort/utf8_stream.h"

#include <cerrno>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
bool portable_only;
}

void utf8_set_portable(bool yes) {
    portable_only = yes;
}

// The one place that knows how a FILE lays out its read buffer (the GNU C library's
// fields); elsewhere, or when told so, no buffer is seen and every byte comes
// through getc.
bool stdio_buffered(FILE* f, const unsigned char** begin, const unsigned char** end) {
#if defined(__GLIBC__)
    if (!portable_only) {
        *begin = reinterpret_cast<const unsigned char*>(f->_IO_read_ptr);
        *end = reinterpret_cast<const unsigned char*>(f->_IO_read_end);
        return true;
    }
#endif
    (void)f;
    *begin = *end = nullptr;
    return false;
}

void stdio_consume(FILE* f, const unsigned char* to) {
#if defined(__GLIBC__)
    if (!portable_only) {
        f->_IO_read_ptr = reinterpret_cast<char*>(const_cast<unsigned char*>(to));
        return;
    }
#endif
    (void)f;
    (void)to;
}

// Decodes one UTF-8 character read through getc; 1 with the character in *out, 0 at
// the end of the input, -1 (errno EILSEQ) at a byte sequence that is no character.
static int decode_one(FILE* f, wchar_t* out) {
    int c = getc_unlocked(f);
    if (c == EOF) return 0;
    if (c < 0x80) {
        *out = wchar_t(c);
        return 1;
    }
    int need;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = uint32_t(c & 0x1F);
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = uint32_t(c & 0x0F);
    } else if (c >= 0xF0 && c <= 0xF7) {
        need = 3, cp = uint32_t(c & 0x07);
    } else if (c >= 0xF8 && c <= 0xFB) {
        need = 4, cp = uint32_t(c & 0x03);
    } else if (c >= 0xFC && c <= 0xFD) {
        need = 5, cp = uint32_t(c & 0x01);
    } else {
        errno = EILSEQ;
        return -1;
    }
    int k = 0;
    for (; k < need; k++) {
        int d = getc_unlocked(f);
        if (d == EOF) break;
        if ((d & 0xC0) != 0x80) {
            ungetc(d, f);
            break;
        }
        cp = cp << 6 | uint32_t(d & 0x3F);
    }
    // The C library's UTF-8 takes the old long forms up to 0x7FFFFFFF as well, and so
    // does this reader; overlong forms and surrogates are no characters.
    static constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (k < need || cp < least[need] || (cp >= 0xD800 && cp <= 0xDFFF)) {
        errno = EILSEQ;
        return -1;
    }
    *out = wchar_t(cp);
    return 1;
}

static inline bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes the characters that lie whole in the stdio buffer, at most up to oe and
// through the first newline, and consumes their bytes; where the buffer ends inside
// a character, or at anything but a well-formed character, it stops before it for
// decode_one. Returns the end of the characters stored; *newline tells whether the
// last one is the newline.
static wchar_t* decode_buffered(FILE* f, wchar_t* o, wchar_t* oe, bool* newline) {
    *newline = false;
    const unsigned char* q;
    const unsigned char* e;
    if (!stdio_buffered(f, &q, &e)) return o;
    while (o < oe && q < e) {
#ifdef __SSE2__
        if (oe - o >= 16 && e - q >= 16) {
            // Sixteen bytes at once: the ASCII ones before the first newline or
            // multibyte byte are widened in place.
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            unsigned stop = unsigned(_mm_movemask_epi8(v)) |
                            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
            const __m128i zero = _mm_setzero_si128();
            __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            auto* w = reinterpret_cast<__m128i*>(o);
            _mm_storeu_si128(w, _mm_unpacklo_epi16(lo, zero));
            _mm_storeu_si128(w + 1, _mm_unpackhi_epi16(lo, zero));
            _mm_storeu_si128(w + 2, _mm_unpacklo_epi16(hi, zero));
            _mm_storeu_si128(w + 3, _mm_unpackhi_epi16(hi, zero));
            if (stop == 0) {
                q += 16, o += 16;
                continue;
            }
            int k = __builtin_ctz(stop);
            q += k, o += k;
            if (*q == '\n') {
                q++, o++;
                *newline = true;
                break;
            }
        }
#endif
        unsigned c = *q;
        if (c < 0x80) {
            *o++ = wchar_t(c);
            q++;
            if (c == '\n') {
                *newline = true;
                break;
            }
            continue;
        }
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            if (e - q < 2 || !continuation(q[1])) break;
            cp = (c & 0x1F) << 6 | (q[1] & 0x3F);
            q += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (e - q < 3 || !continuation(q[1]) || !continuation(q[2])) break;
            cp = (c & 0x0F) << 12 | (q[1] & 0x3F) << 6 | (q[2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
            q += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (e - q < 4 || !continuation(q[1]) || !continuation(q[2]) || !continuation(q[3]))
                break;
            cp = (c & 0x07) << 18 | (q[1] & 0x3F) << 12 | (q[2] & 0x3F) << 6 | (q[3] & 0x3F);
            if (cp < 0x10000 || cp > 0x10FFFF) break;
            q += 4;
        } else {
            break;
        }
        *o++ = wchar_t(cp);
    }
    stdio_consume(f, q);
    return o;
}

size_t utf8_read(FILE* f, wchar_t* dst, size_t room, bool careful, bool* failed) {
    size_t n = 0;
    while (n + 1 < room) {
        bool newline = false;
        if (!careful) n = size_t(decode_buffered(f, dst + n, dst + room - 1, &newline) - dst);
        if (newline || n + 1 >= room) break;
        int r = decode_one(f, dst + n);
        if (r == 0) break;
        if (r < 0) {
            *failed = true;
            break;
        }
        if (dst[n++] == L'\n') break;
    }
    return n;
}

// Encodes n characters as UTF-8 at out (room for six bytes each); the byte count.
size_t utf8_encode(const wchar_t* text, size_t n, char* out) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    size_t i = 0;
    while (i < n) {
#ifdef __SSE2__
        if (n - i >= 8) {
            // Eight ASCII characters at once.
            auto* w = reinterpret_cast<const __m128i*>(text + i);
            __m128i a = _mm_loadu_si128(w), b = _mm_loadu_si128(w + 1);
            __m128i big = _mm_or_si128(_mm_srli_epi32(a, 7), _mm_srli_epi32(b, 7));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(big, _mm_setzero_si128())) == 0xFFFF) {
                __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
                o += 8, i += 8;
                continue;
            }
        }
#endif
        uint32_t c = uint32_t(text[i++]);
        if (c < 0x80) {
            *o++ = (unsigned char)c;
        } else if (c < 0x800) {
            *o++ = (unsigned char)(0xC0 | c >> 6);
            *o++ = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = (unsigned char)(0xE0 | c >> 12);
            *o++ = (unsigned char)(0x80 | (c >> 6 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0x200000) {
            *o++ = (unsigned char)(0xF0 | c >> 18);
            *o++ = (unsigned char)(0x80 | (c >> 12 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c >> 6 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0x4000000) {
            *o++ = (unsigned char)(0xF8 | c >> 24);
            *o++ = (unsigned char)(0x80 | (c >> 18 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c >> 12 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c >> 6 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0x80000000) {
            *o++ = (unsigned char)(0xFC | c >> 30);
            *o++ = (unsigned char)(0x80 | (c >> 24 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c >> 18 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c >> 12 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c >> 6 & 0x3F));
            *o++ = (unsigned char)(0x80 | (c & 0x3F));
        } else {
            *o++ = '?';
        }
    }
    return size_t(o - reinterpret_cast<unsigned char*>(out));
}
