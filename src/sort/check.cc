// The sortedness check: each line against the previous one, under the run's keys.
#include "check.h"

#include <unistd.h>

#include <climits>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "field.h"
#include "memory.h"
#include "message.h"
#include "stream.h"

// Reports the offending line on standard error and exits 1.
[[noreturn]] static void report(const sort_t* settings, const char* what, const line_rec_t* line) {
    const char* head = _(what);
    if (settings->single_byte) {
        (void)!write(STDERR_FILENO, head, strlen(head));
        if (line->length > 0) (void)!write(STDERR_FILENO, line->text, size_t(line->length));
    } else {
        const auto* w = reinterpret_cast<const wchar_t*>(line->text);
        // In a multibyte locale text holds wchar_t units and length counts those units, not bytes.
        // This first pass only adds up the multibyte size, so a character that cannot be converted
        // ends the run before anything is written.
        size_t need = 0;
        mbstate_t st;
        memset(&st, 0, sizeof st);
        for (int64_t i = 0; i < line->length; i++) {
            char tmp[MB_LEN_MAX];
            size_t r = wcrtomb(tmp, w[i], &st);
            if (r == size_t(-1)) die(_("can't translate illegal wide character\n"));
            need += r;
        }
        char* buf = static_cast<char*>(safe_realloc(nullptr, need + 1));
        // The second pass has to start from the same initial shift state as the first, or its
        // bytes could differ from the measured size.
        memset(&st, 0, sizeof st);
        size_t at = 0;
        for (int64_t i = 0; i < line->length; i++) at += wcrtomb(buf + at, w[i], &st);
        (void)!write(STDERR_FILENO, head, strlen(head));
        (void)!write(STDERR_FILENO, buf, at);
        free(buf);
    }
    (void)!write(STDERR_FILENO, "\n", 1);
    exit(1);
}

// The check of a mapped input whose key is the whole line: lines are compared in place.
[[noreturn]] static void check_mapped_lines(const sort_t* settings, stream_t* s) {
    const char* p = s->buffer;
    const char* end = p + s->buffer_length;
    // The search is bounded by end because a mapping has no terminator. A last line without a
    // newline takes all bytes up to end.
    auto next_line = [&](const char* at, line_rec_t* line) {
        const void* nl = memchr(at, '\n', size_t(end - at));
        line->text = const_cast<char*>(at);
        if (nl == nullptr) {
            warn(_("missing NEWLINE added at end of input file %s\n"), s->path);
            line->length = end - at;
        } else {
            line->length = static_cast<const char*>(nl) - at;
        }
    };
    line_rec_t previous{}, current{};
    if (p == end) exit(0);
    next_line(p, &previous);
    // For an unterminated last line the next start lies beyond end, which also stops the loop:
    // "b\na" has end at 3, its second line starts at 2 and a third would start at 4.
    for (const char* at = previous.text + previous.length + 1; at < end;
         at = current.text + current.length + 1) {
        next_line(at, &current);
        int64_t n = previous.length < current.length ? previous.length : current.length;
        int r = memcmp(previous.text, current.text, size_t(n));
        // After a common prefix the shorter line sorts first, so "ab" then "abc" is in order.
        if (r == 0) r = previous.length < current.length ? -1 : (previous.length > current.length);
        if (r == 0 && settings->unique) report(settings, "sort: non-unique: ", &current);
        if (r > 0) report(settings, "sort: disorder: ", &current);
        previous = current;
    }
    exit(0);
}

void check_if_sorted(sort_t* settings) {
    if (stream_count_chain(settings->inputs) > 1)
        die(_("check option (-c) only for use with a single file\n"));
    uint64_t mem = available_memory(settings->memory_size);
    uint64_t num, den;
    set_memory_ratio(settings, &num, &den);
    stream_t* s = settings->inputs;
    if (stream_open_for_read(settings, s) < 0) die(_("insufficient available file descriptors\n"));
    bool mapped = (s->flags & STREAM_MMAP) != 0;
    if (mapped && settings->key_is_line) check_mapped_lines(settings, s);
    char* spare = nullptr;
    size_t spare_length = 0;
    // The previous line must stay readable while the next one is read, so an unmapped input
    // alternates between two buffers. Each gets a quarter of the memory share: 800 bytes at a
    // ratio of 1/2 give 100. The swap between the two calls lets the second one size the other
    // buffer.
    if (!mapped) {
        stream_set(s, STREAM_OVERWRITE);
        size_t each = size_t(mem * num / den / 4);
        stream_set_size(s, each);
        stream_swap_buffer(s, &spare, &spare_length);
        stream_set_size(s, each);
    }
    line_conversion_t convert = settings->line_conversion;
    collate_t compare;
    if (settings->key_is_line)
        compare = collated_line;
    else
        compare = settings->single_byte ? collated : collated_wide;
    int flags = 0;
    // This reverses only the whole-line comparison after equal keys; field_convert has already
    // complemented the bytes of a reversed key.
    if (settings->global_options & FIELD_REVERSE) flags |= COLL_REVERSE;
    if (settings->unique) flags |= COLL_KEYS_ONLY;
    uint64_t separator = separator_arg(settings);

    if (s->ops.prime(s) != PRIME_LINE) exit(0);
    line_rec_t previous{};
    line_rec_t& current = s->line;
    int64_t capacity = int64_t(s->width) * 1024;
    current.key = static_cast<char*>(safe_realloc(nullptr, size_t(capacity)));
    current.key_capacity = capacity;
    previous.key = static_cast<char*>(safe_realloc(nullptr, size_t(capacity)));
    previous.key_capacity = capacity;
    convert(settings->keys, &current, KEY_GROWS, separator);
    field_keep_transform(&current);
    auto advance = [&]() {
        // The current line becomes the previous one; its text stays where it is.
        char* key = previous.key;
        int64_t key_capacity = previous.key_capacity;
        // The old collated text is freed before the assignment overwrites its pointer. Afterwards
        // previous owns the current text, so current.collated is cleared to keep it from being
        // freed twice, and the two key buffers change places.
        release_collated(&previous);
        previous = current;
        current.key = key;
        current.key_capacity = key_capacity;
        current.collated = nullptr;
        // The next fetch then fills the other buffer and leaves alone the one previous.text points
        // into.
        if (!mapped) stream_swap_buffer(s, &spare, &spare_length);
    };
    advance();
    while (!s->ops.eos(s)) {
        s->ops.fetch(s);
        if (current.length < 0) break;
        convert(settings->keys, &current, KEY_GROWS, separator);
        field_keep_transform(&current);
        int r = compare(&previous, &current, 0, flags);
        if (r == 0 && settings->unique) report(settings, "sort: non-unique: ", &current);
        if (r > 0) report(settings, "sort: disorder: ", &current);
        advance();
    }
    exit(0);
}
