// The sortedness check: each line against the previous one, under the run's keys.
#include "sort/check.h"

#include <unistd.h>

#include <climits>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "sort/field.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/parallel.h"
#include "sort/stream.h"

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

namespace {

// The order of two whole lines as bytes, the shorter first when one begins the other.
int compare_in_place(const char* a, int64_t an, const char* b, int64_t bn) {
    int r = memcmp(a, b, size_t(an < bn ? an : bn));
    if (r == 0) r = an < bn ? -1 : (an > bn);
    return r;
}

// The first offending line among those that begin in [from, to): each against the line
// before it (the one before `from` too); its start, or none.
const char* first_offence(const char* buffer, const char* end, const char* from, const char* to,
                          bool unique) {
    if (from >= to) return nullptr;
    const char* previous = nullptr;
    int64_t previous_length = 0;
    if (from > buffer) {
        const void* nl =
            from - 1 > buffer ? memrchr(buffer, '\n', size_t(from - 1 - buffer)) : nullptr;
        previous = nl == nullptr ? buffer : static_cast<const char*>(nl) + 1;
        previous_length = from - 1 - previous;
    }
    for (const char* at = from; at < to;) {
        const void* nl = memchr(at, '\n', size_t(end - at));
        int64_t length = nl == nullptr ? end - at : static_cast<const char*>(nl) - at;
        if (previous != nullptr) {
            int r = compare_in_place(previous, previous_length, at, length);
            if (r > 0 || (r == 0 && unique)) return at;
        }
        previous = at;
        previous_length = length;
        at += length + 1;
    }
    return nullptr;
}

// Inputs below this size are checked by one thread.
constexpr size_t PARALLEL_CHECK_MIN = 16u << 20;

}  // namespace

// The check of a mapped input whose key is the whole line: lines are compared in place,
// large inputs in pieces by all workers, each piece up to its first offence; the first
// offence of the input is the first of the pieces'.
[[noreturn]] static void check_mapped_lines(const sort_t* settings, stream_t* s) {
    const char* buffer = s->buffer;
    const char* end = buffer + s->buffer_length;
    if (buffer == end) exit(0);
    unsigned pieces = worker_count();
    if (s->buffer_length < PARALLEL_CHECK_MIN) pieces = 1;
    // Piece k holds the lines that begin in [starts[k], starts[k + 1]).
    std::vector<const char*> starts(pieces + 1, end);
    starts[0] = buffer;
    for (unsigned k = 1; k < pieces; k++) {
        const char* p = buffer + s->buffer_length / pieces * k;
        const void* nl = memchr(p - 1, '\n', size_t(end - (p - 1)));
        starts[k] = nl == nullptr ? end : static_cast<const char*>(nl) + 1;
        if (starts[k] < starts[k - 1]) starts[k] = starts[k - 1];
    }
    std::vector<const char*> found(pieces, nullptr);
    run_workers(pieces, [&](unsigned k) {
        found[k] = first_offence(buffer, end, starts[k], starts[k + 1], settings->unique);
    });
    const char* offence = nullptr;
    for (const char* f : found)
        if (f != nullptr && (offence == nullptr || f < offence)) offence = f;
    // The line without a newline at the end is warned of when the check reaches it.
    bool unterminated = end[-1] != '\n';
    const char* last = nullptr;
    if (unterminated) {
        const void* nl = memrchr(buffer, '\n', s->buffer_length);
        last = nl == nullptr ? buffer : static_cast<const char*>(nl) + 1;
    }
    if (unterminated && (offence == nullptr || offence == last))
        warn(_("missing NEWLINE added at end of input file %s\n"), s->path);
    if (offence == nullptr) exit(0);
    const void* nl = memchr(offence, '\n', size_t(end - offence));
    line_rec_t line{};
    line.text = const_cast<char*>(offence);
    line.length = nl == nullptr ? end - offence : static_cast<const char*>(nl) - offence;
    // The line before it decides which report.
    const void* before =
        offence - 1 > buffer ? memrchr(buffer, '\n', size_t(offence - 1 - buffer)) : nullptr;
    const char* previous = before == nullptr ? buffer : static_cast<const char*>(before) + 1;
    int r = compare_in_place(previous, offence - 1 - previous, line.text, line.length);
    report(settings, r == 0 ? "sort: non-unique: " : "sort: disorder: ", &line);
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
