// The readers: array records, mapped files, and stdio or wide lines (accumulating
// into a buffer for the internal sort, or overwriting one line for merge and check).
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "sort/field.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/stream_kinds.h"
#include "sort/utf8_stream.h"

// ---- array kind

int stream_array_is_closable(stream_t*) {
    return 0;
}

int stream_array_close(stream_t* s) {
    s->flags &= ~(STREAM_OPEN | STREAM_PRIMED);
    return 1;
}

// Makes the first record current. With no records the position becomes -1, so position + 1 is 0,
// not below a count of 0, and stream_array_eos reports the end. A single record leaves STREAM_EOS
// to be found there, as 0 + 1 is not below 1.
int stream_array_prime(stream_t* s) {
    if (s->record_count == 0) {
        s->position = -1;
        s->flags |= STREAM_EOS;
        s->flags &= ~STREAM_PRIMED;
        return 1;
    }
    s->position = 0;
    copy_line_rec(&s->line, s->records[0]);
    s->flags |= STREAM_PRIMED;
    return 0;
}

// Does not check that a next record exists, so stream_array_eos has to be asked first. STREAM_EOS
// is set together with the last record: it means that nothing follows, not that the current line
// is invalid.
int stream_array_fetch(stream_t* s) {
    s->position++;
    // Records and their lines are visited in sorted order, all over memory: ask for
    // them a little ahead; wide lines further ahead, as they span several cache lines.
    bool wide = s->width != 1;
    // The record is asked for earlier than its text and key, since their addresses are read from
    // it. With 100 narrow records, position 10 asks for record 26 and for the text of record 18,
    // which itself was asked for at position 2.
    size_t ahead = size_t(s->position) + (wide ? 32 : 16);
    if (ahead < s->record_count) __builtin_prefetch(s->records[ahead]);
    ahead = size_t(s->position) + (wide ? 16 : 8);
    if (ahead < s->record_count) {
        const line_rec_t* r = s->records[ahead];
        __builtin_prefetch(r->text);
        if (wide && r->length > 12) __builtin_prefetch(r->text + 64);
        if (wide && r->length > 28) __builtin_prefetch(r->text + 128);
        __builtin_prefetch(r->key);
    }
    if (size_t(s->position) + 1 >= s->record_count) s->flags |= STREAM_EOS;
    copy_line_rec(&s->line, s->records[s->position]);
    return 0;
}

int stream_array_eos(stream_t* s) {
    if (s == nullptr || (s->flags & STREAM_EOS)) return 1;
    if (size_t(s->position + 1) < s->record_count) return 0;
    s->flags |= STREAM_EOS;
    return 1;
}

// While an owner has STREAM_RESIDENT, freeing the streams its records point into does nothing;
// clearing it here lets them unmap their buffers, so the array is freed first.
int stream_array_free(stream_t* s) {
    s->flags &= ~(STREAM_PRIMED | STREAM_RESIDENT);
    return 1;
}

// ---- mmap kind

void stream_warn_missing_newline(const stream_t* s) {
    warn(_("missing NEWLINE added at end of input file %s\n"), s->path);
}

static void warn_missing_newline(stream_t* s) {
    if (s->flags & STREAM_HOLD_WARNING)
        s->warning_owed = true;
    else
        stream_warn_missing_newline(s);
}

int stream_mmap_is_closable(stream_t* s) {
    return (s->flags & STREAM_OPEN) != 0;
}

int stream_mmap_close(stream_t* s) {
    if (!(s->flags & STREAM_OPEN)) return 0;
    s->flags &= ~STREAM_OPEN;
    return 1;
}

int stream_mmap_prime(stream_t* s) {
    if (s->flags & STREAM_PRIMED) return 0;
    s->flags |= STREAM_PRIMED;
    if (s->buffer_length == 0) {
        s->flags |= STREAM_EOS;
        return 1;
    }
    s->line.text = s->buffer;
    const void* nl = memchr(s->buffer, '\n', s->buffer_length);
    if (nl == nullptr) {
        warn_missing_newline(s);
        s->line.length = int64_t(s->buffer_length);
    } else {
        s->line.length = static_cast<const char*>(nl) - s->buffer;
    }
    s->line.key = nullptr;
    s->line.key_length = 0;
    return 0;
}

// Steps over the current line and its newline. Take 5 bytes: ab, a newline, cd. The first line has
// length 2, so the next starts at 0 + 2 + 1 = 3. No newline follows, its length is 5 - 3 = 2, and
// 3 + 2 + 1 = 6 is past the end, so STREAM_EOS is set along with this last line.
int stream_mmap_fetch(stream_t* s) {
    char* end = s->buffer + s->buffer_length;
    char* start = s->line.text + s->line.length + 1;
    s->line.key_length = 0;
    if (start >= end) {
        s->flags |= STREAM_EOS;
        s->line.length = -1;
        return 0;
    }
    s->line.text = start;
    const void* nl = memchr(start, '\n', size_t(end - start));
    if (nl == nullptr) {
        warn_missing_newline(s);
        s->line.length = end - start;
    } else {
        s->line.length = static_cast<const char*>(nl) - start;
    }
    if (start + s->line.length + 1 >= end) s->flags |= STREAM_EOS;
    return 0;
}

int stream_mmap_eos(stream_t* s) {
    if (s != nullptr && s->line.key_length == -1) return 0;
    if (s == nullptr || (s->flags & STREAM_EOS)) return 1;
    if (s->buffer_length == 0) {
        s->flags |= STREAM_EOS;
        return 1;
    }
    if ((s->flags & STREAM_PRIMED) &&
        s->line.text + s->line.length + 1 >= s->buffer + s->buffer_length) {
        s->flags |= STREAM_EOS;
        return 1;
    }
    return 0;
}

// Keeps the mapping while a resident owner's records point into it, as they would dangle
// otherwise. It does nothing on a stream that is not open, and stream_mmap_close clears that flag,
// so freeing comes before closing.
int stream_mmap_free(stream_t* s) {
    if (!(s->flags & STREAM_OPEN)) return 0;
    if (s->owner != nullptr && (s->owner->flags & STREAM_RESIDENT)) return 0;
    if (s->buffer != nullptr && s->buffer_length != 0) {
        if (munmap(s->buffer, s->buffer_length) != 0) die(_("can't munmap %s"), s->path);
    }
    s->buffer = nullptr;
    s->buffer_length = 0;
    s->flags &= ~STREAM_PRIMED;
    return 1;
}

// ---- stdio and wide kinds

// Set when a wide read stopped at a byte sequence that is no character.
static bool wide_read_failed;

// Reads up to room - 1 characters, through the first newline; the count read.
static size_t read_chars(FILE* f, char* dst, size_t room) {
    size_t n = 0;
    // One place is kept back so that a 0 can follow the last character even when no newline was
    // read. The count returned includes the newline.
    while (n + 1 < room) {
        int c = getc_unlocked(f);
        if (c == EOF) break;
        dst[n++] = char(c);
        if (c == '\n') break;
    }
    return n;
}

static bool utf8_input;  // the locale's character set is UTF-8: decoded here

void stream_set_utf8(bool yes) {
    utf8_input = yes;
}

bool stream_reads_bytes(const stream_t* s) {
    return (s->flags & STREAM_STDIO) || ((s->flags & STREAM_WIDE) && utf8_input);
}

static size_t read_chars(FILE* f, wchar_t* dst, size_t room) {
    // Here the file is read as bytes and decoded. A FILE takes byte or wide orientation from its
    // first use and keeps it, so the trip_eof calls ask for wide reading only when utf8_input is
    // off, and the setting must not change once reading has begun.
    if (utf8_input) {
        bool failed = false;
        size_t n = utf8_read(f, dst, room, false, &failed);
        if (failed) wide_read_failed = true;
        return n;
    }
    size_t n = 0;
    while (n + 1 < room) {
        wint_t c = getwc_unlocked(f);
        if (c == WEOF) {
            // WEOF stands for both the end of the file and a failure; without the end-of-file mark
            // it is a failure, noted for read_error.
            if (!feof_unlocked(f)) wide_read_failed = true;
            break;
        }
        dst[n++] = wchar_t(c);
        if (c == L'\n') break;
    }
    return n;
}

static inline char newline_of(char) {
    return '\n';
}
static inline wchar_t newline_of(wchar_t) {
    return L'\n';
}

template <class C>
static C* find_newline(C* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i] == newline_of(C())) return p + i;
    return nullptr;
}
template <>
char* find_newline<char>(char* p, size_t n) {
    return static_cast<char*>(memchr(p, '\n', n));
}

[[noreturn]] static void die_read(const stream_t* s) {
    die(_("can't read %s"), s->path);
}

// The flag is never cleared: the readers test it after reading and end in die_read.
static inline bool read_error(FILE* f) {
    return ferror_unlocked(f) || wide_read_failed;
}
[[noreturn]] static void die_memory() {
    die(_("insufficient memory; use -S option to increase allocation\n"));
}

template <class C>
static constexpr bool is_wide = sizeof(C) != 1;

// Ends a line at its newline: a wide line gets a 0 character there.
template <class C>
static inline void terminate_at(C* p) {
    if constexpr (is_wide<C>) *p = 0;
}

template <class C>
static int accumulating_fetch(stream_t* s);

// Does two jobs, told apart by STREAM_PRIMED. The first call reads the first line. A later one
// makes room in a full buffer: it moves the current line to the front and completes it if it was
// cut. This overwrites the earlier lines, so nothing may still point at them.
template <class C>
static int stream_prime(stream_t* s) {
    line_rec_t& L = s->line;
    FILE* f = s->file;
    if (!(s->flags & STREAM_PRIMED)) {
        if ((s->flags & STREAM_OVERWRITE) && s->buffer == nullptr) {
            // Both sizes hold 16384 characters when a wide one takes 4 bytes. With one place kept
            // back, the longest line that fits together with its newline has 16382.
            size_t bytes = is_wide<C> ? 65536 : 16384;
            s->buffer =
                static_cast<char*>(xzmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0));
            s->buffer_length = bytes;
        }
        s->flags |= STREAM_PRIMED;
        trip_eof(f, is_wide<C> && !utf8_input);
        if (feof_unlocked(f)) {
            if (read_error(f)) die_read(s);
            s->flags |= STREAM_EOS;
            s->flags &= ~STREAM_PRIMED;
            L.length = -1;
            return 1;
        }
        C* buf = reinterpret_cast<C*>(s->buffer);
        size_t cap = s->buffer_length / sizeof(C);
        size_t n = read_chars(f, buf, cap);
        if (read_error(f)) die_read(s);
        // The file may end just where read_chars ran out of room. Looking ahead makes that show,
        // so the text is accepted as a last line and not taken for one too long.
        trip_eof(f, is_wide<C> && !utf8_input);
        C* nl = find_newline(buf, n);
        if (nl != nullptr) {
            L.length = nl - buf;
            terminate_at(nl);
        } else if (feof_unlocked(f)) {
            if (read_error(f)) die_read(s);
            warn_missing_newline(s);
            L.length = int64_t(n);
            terminate_at(buf + n);
            s->flags |= STREAM_EOS;
        } else {
            die_memory();
        }
        L.text = reinterpret_cast<char*>(buf);
        L.key = nullptr;
        L.key_length = 0;
        s->partial = false;
        return 0;
    }
    // Compaction: the current line moves to the start of the buffer.
    C* buf = reinterpret_cast<C*>(s->buffer);
    if (L.length >= 0) {
        memmove(buf, L.text, size_t(L.length + 1) * sizeof(C));
        L.text = reinterpret_cast<char*>(buf);
        if (s->partial) {
            // The line now has the whole buffer, so if it still does not fit, moving it again
            // cannot help.
            if (accumulating_fetch<C>(s) == FETCH_FULL) die_memory();
        }
    } else {
        L.text = reinterpret_cast<char*>(buf);
        s->partial = false;
        accumulating_fetch<C>(s);
    }
    L.key = nullptr;
    L.key_length = 0;
    return 0;
}

// Adds the next line behind the current one, leaving earlier lines in place. Take a 10-byte buffer
// holding abc and its newline, with defghij next: the 6 bytes of room take 5 characters, defgh,
// without a newline, so partial is set, length is 5 and the result is FETCH_FULL. stream_prime
// then moves defgh to the front and reads on at index 5; the newline lands at index 7, which is
// the line's length.
template <class C>
static int accumulating_fetch(stream_t* s) {
    line_rec_t& L = s->line;
    FILE* f = s->file;
    C* buf = reinterpret_cast<C*>(s->buffer);
    C* end = buf + s->buffer_length / sizeof(C);
    C* text;
    C* start;
    if (!s->partial) {
        text = start = L.length < 0 ? buf : reinterpret_cast<C*>(L.text) + L.length + 1;
    } else if (L.length < 0) {
        text = start = buf;
    } else {
        text = reinterpret_cast<C*>(L.text);
        start = text + L.length;
    }
    L.key_length = 0;
    ptrdiff_t room = end - start;
    // Reading needs two places, one for a character and one kept back. Length -1 tells
    // stream_prime that no line is pending; a cut line keeps its length so that it can be
    // continued.
    if (room <= 1) {
        if (!s->partial) L.length = -1;
        return 1;
    }
    size_t n = read_chars(f, start, size_t(room));
    if (read_error(f)) die_read(s);
    trip_eof(f, is_wide<C> && !utf8_input);
    if (read_error(f)) die_read(s);
    L.text = reinterpret_cast<char*>(text);
    C* nl = find_newline(start, n);
    if (nl != nullptr) {
        L.length = nl - text;
        terminate_at(nl);
        s->partial = false;
        return 0;
    }
    int64_t total = (start - text) + int64_t(n);
    if (feof_unlocked(f)) {
        s->flags |= STREAM_EOS;
        s->partial = false;
        // Nothing was left to read: the result is still FETCH_LINE, and only length -1 shows that
        // there is no line.
        if (total == 0) {
            L.length = -1;
            return 0;
        }
        warn_missing_newline(s);
        L.length = total;
        terminate_at(text + total);
        return 0;
    }
    // A cut line is continued from the front of the buffer, so being cut again means it is too
    // long. The first time, it is left for stream_prime to move.
    if (s->partial) die_memory();
    s->partial = true;
    L.length = total;
    return 1;
}

template <class C>
static int stream_eos(stream_t* s) {
    if (s != nullptr && s->line.key_length == -1) return 0;
    if (s == nullptr || (s->flags & STREAM_EOS)) return 1;
    trip_eof(s->file, is_wide<C> && !utf8_input);
    if (!feof_unlocked(s->file)) return 0;
    // A cut line still has to be completed and handed out, even if the file has no more
    // characters.
    if (s->partial) return 0;
    s->flags |= STREAM_EOS;
    return 1;
}

// Reads each line over the one before, at the start of the buffer. Pointers into the previous line
// are stale afterwards, so a caller that needs it longer must copy it.
template <class C>
static int overwrite_fetch(stream_t* s) {
    line_rec_t& L = s->line;
    FILE* f = s->file;
    C* buf = reinterpret_cast<C*>(s->buffer);
    size_t n = read_chars(f, buf, s->buffer_length / sizeof(C));
    if (read_error(f)) die_read(s);
    L.text = reinterpret_cast<char*>(buf);
    L.key_length = 0;
    if (n == 0) {
        s->flags |= STREAM_EOS;
        L.length = -1;
        return 0;
    }
    trip_eof(f, is_wide<C> && !utf8_input);
    L.length = int64_t(n) - 1;
    if (buf[n - 1] == newline_of(C())) {
        terminate_at(buf + n - 1);
        return 0;
    }
    if (feof_unlocked(f)) {
        s->flags |= STREAM_EOS;
        warn_missing_newline(s);
        L.length = int64_t(n);
        terminate_at(buf + n);
        return 0;
    }
    die_memory();
}

int stream_stdio_prime(stream_t* s) {
    return stream_prime<char>(s);
}
int stream_wide_prime(stream_t* s) {
    return stream_prime<wchar_t>(s);
}
int stream_stdio_fetch(stream_t* s) {
    return accumulating_fetch<char>(s);
}
int stream_wide_fetch(stream_t* s) {
    return accumulating_fetch<wchar_t>(s);
}
int stream_stdio_eos(stream_t* s) {
    return stream_eos<char>(s);
}
int stream_wide_eos(stream_t* s) {
    return stream_eos<wchar_t>(s);
}
int stream_stdio_fetch_overwrite(stream_t* s) {
    return overwrite_fetch<char>(s);
}
int stream_wide_fetch_overwrite(stream_t* s) {
    return overwrite_fetch<wchar_t>(s);
}

int stream_stdio_is_closable(stream_t* s) {
    return (s->flags & STREAM_OPEN) && !(s->flags & STREAM_STD);
}

// Has to run before stream_stdio_close, which clears STREAM_OPEN and so would turn this into a
// no-op that leaves the buffer mapped.
int stream_stdio_free(stream_t* s) {
    if (!(s->flags & STREAM_OPEN)) return 0;
    if (s->owner != nullptr && (s->owner->flags & STREAM_RESIDENT)) return 0;
    if (s->buffer != nullptr && s->buffer_length != 0) {
        if (munmap(s->buffer, s->buffer_length) != 0) die(_("can't munmap %s"), "/dev/zero");
    }
    s->buffer = nullptr;
    s->buffer_length = 0;
    s->flags &= ~(STREAM_PRIMED | STREAM_OVERWRITE);
    return 1;
}
