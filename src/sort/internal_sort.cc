// The internal sort: fills the array from the inputs within the budget, sorts it,
// and writes full arrays to temporary files, keeping the last one in memory.
#include "sort/internal_sort.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "sort/field.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/parallel.h"
#include "sort/tempfile.h"

static bool keys_are_lines;
// Room kept free in the array for the rests of truncated keys, which the sort may
// need to order equal ones (field.h): the array holds what whole keys would take.
static int64_t rest_reserve;
// Recent truncated keys of this run by the high bits of their hashes: the hash and
// the line (whose text stays in place until the run is closed).
struct recent_key {
    uint64_t hash;
    const line_rec_t* line;
};
static recent_key recent_keys[4096];
static line_rec_t recent_lines[4096];

// Whether a key with the hash of the line's key came before with another text (a
// line of the same text needs no rest: it sorts with its like); notes this one.
static bool tie_seen(const line_rec_t* line, int64_t n) {
    const char* key = line->key;
    uint64_t h = uint64_t(n) * 0x9E3779B97F4A7C15u;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, key + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 29;
    }
    for (; i < n; i++) h = (h ^ (unsigned char)key[i]) * 0x100000001B3u;
    h |= 1;  // 0 marks an empty slot
    size_t at = size_t(h >> 52);
    recent_key& slot = recent_keys[at];
    if (slot.hash == h) {
        const line_rec_t* o = slot.line;
        return o->length != line->length ||
               memcmp(o->text, line->text, size_t(line->length) * sizeof(wchar_t)) != 0;
    }
    recent_lines[at].text = line->text;
    recent_lines[at].length = line->length;
    slot = {h, &recent_lines[at]};
    return false;
}

[[noreturn]] static void die_memory() {
    die(_("insufficient memory; use -S option to increase allocation\n"));
}

// Room for the next key at key_at, below the records and the sort's index.
static int64_t room_at(const stream_t* array, const char* key_at, size_t k) {
    const char* low = array->buffer + array->buffer_length - k * sizeof(line_rec_t);
    return int64_t(low - key_at) - int64_t((k + 1) * SORT_INDEX_BYTES) -
           int64_t(sizeof(line_rec_t)) - rest_reserve;
}

// The bytes of records that the lines of a mapped input will take, as a sample of the
// input's lines tells (the line count scaled from evenly spaced blocks).
static size_t expected_record_bytes(const stream_t* s) {
    const size_t block = 65536, blocks = 16;
    size_t size = s->buffer_length, lines = 0, seen = 0;
    for (size_t b = 0; b < blocks; b++) {
        size_t at = size / blocks * b;
        size_t n = size - at < block ? size - at : block;
        for (const char* p = s->buffer + at;
             (p = static_cast<const char*>(memchr(p, '\n', size_t(s->buffer + at + n - p)))); p++)
            lines++;
        seen += n;
        if (n < block) break;
    }
    if (seen == 0) return 0;
    double share = double(lines + 1) / double(seen);
    return size_t(double(size) * share * 1.02) * sizeof(line_rec_t);
}

// Touches the pages [from, to) with all workers, each page once.
static void touch_pages(char* from, char* to) {
    if (to <= from) return;
    unsigned workers = worker_count();
    size_t span = size_t(to - from);
    const size_t page = 4096;
    run_workers(workers, [&](unsigned t) {
        char* a = from + span / workers * t;
        char* b = t + 1 == workers ? to : from + span / workers * (t + 1);
        for (char* p = b - 1; p >= a; p -= page) *reinterpret_cast<volatile char*>(p) = 0;
    });
}

// The pages ahead of a run being filled, touched a window at a time by all workers: the
// input buffer after the text read so far, the keys after the last, the records below
// the lowest.
struct page_windows {
    char* input = nullptr;
    char* keys = nullptr;
    char* records = nullptr;
    size_t WINDOW = 32u << 20;

    // Windows of an eighth of the input, at most 32 MB: what runs past the end of the run
    // stays small beside it.
    explicit page_windows(const stream_t* s) {
        size_t size = s->size > 0 ? size_t(s->size) : 0;
        if (size / 8 < WINDOW) WINDOW = size / 8;
    }

    void advance(stream_t* s, stream_t* array, const char* key_at, size_t k) {
        if (WINDOW < (1u << 20)) return;
        if (!(s->flags & STREAM_MMAP) && s->buffer != nullptr && s->line.length >= 0) {
            char* at = s->line.text + (s->line.length + 1) * s->width;
            char* end = s->buffer + s->buffer_length;
            if (input == nullptr || input < at) input = at;
            if (input < at + WINDOW / 2) {
                char* to = input + WINDOW < end ? input + WINDOW : end;
                touch_pages(input, to);
                input = to;
            }
        }
        char* low = array->buffer + array->buffer_length - k * sizeof(line_rec_t);
        char* high = const_cast<char*>(key_at);
        char* middle = high + (low - high) / 2;
        if (keys == nullptr || keys < high) keys = high;
        if (keys < high + WINDOW / 2 && keys < middle) {
            char* to = keys + WINDOW < middle ? keys + WINDOW : middle;
            touch_pages(keys, to);
            keys = to;
        }
        if (records == nullptr || records > low) records = low;
        if (records > low - WINDOW / 2 && records > middle) {
            char* from = records - WINDOW > middle ? records - WINDOW : middle;
            touch_pages(from, records);
            records = from;
        }
    }
};

// Touches the pages that the records of a large mapped input will fill, below those filled
// so far, by all workers at once: the first touch of a page is what costs, and it costs
// the same on any processor.
static void prefault_records(stream_t* array, const stream_t* s) {
    if (worker_count() <= 1 || !(s->flags & STREAM_MMAP) || s->buffer_length < (64u << 20)) return;
    char* top = array->buffer + array->buffer_length - array->record_count * sizeof(line_rec_t);
    char* floor =
        (array->record_count == 0 ? array->buffer : array->key_top) + array->buffer_length / 2;
    size_t want = expected_record_bytes(s);
    if (top <= floor) return;
    if (want > size_t(top - floor)) want = size_t(top - floor);
    if (want < (32u << 20)) return;  // a small run fills its pages soon enough
    touch_pages(top - want, top);
}

// ---- filling a run with keys built by all workers
//
// Lines are read ahead in batches, exactly as the one-thread loop reads them; the workers
// build their keys into arenas of their own; then the keys go into the array line by line
// under the same rules as stream_insert_one. When the array fills up before the batch
// ends, the input is put back to just after the line that did not fit, as if the lines
// after it had never been read.

namespace {

// A line read ahead and the key a worker built for it.
struct ahead_line {
    line_rec_t line;
    unsigned worker;
    size_t key_at;  // the key's offset in the worker's arena, its rest after it
    int64_t key_length;
    int64_t rest;         // what field_key_left_out told
    int64_t rest_length;  // the rest stored after the key (rest > 0)
};

constexpr size_t AHEAD_LINES = 16384;
// A key built with room to spare is the key built in place wherever this much more room
// is left: the conversions' own checks ask for a few bytes beyond what they write.
constexpr int64_t KEY_SLACK = 64;

// Inputs below this size are read by one thread: more would not gain.
constexpr off_t AHEAD_INPUT_MIN = 16 << 20;

// Whether the input can be read ahead and put back: a mapping, or a file read byte by
// byte whose position can be set again.
bool reads_ahead(const stream_t* s) {
    if (worker_count() <= 1 || s->size < AHEAD_INPUT_MIN) return false;
    if (s->flags & STREAM_MMAP) return true;
    if ((s->flags & STREAM_STD) || s->file == nullptr || !stream_reads_bytes(s)) return false;
    struct stat st;
    return fstat(fileno(s->file), &st) == 0 && S_ISREG(st.st_mode);
}

// The bytes of the file that a line read by a stream took (its newline included when it
// had one).
size_t file_bytes(const stream_t* s, const line_rec_t& l, bool newline) {
    size_t n = size_t(l.length) + (newline ? 1 : 0);
    if (s->width == 1) return n;
    const auto* w = reinterpret_cast<const wchar_t*>(l.text);
    size_t bytes = newline ? 1 : 0;
    for (int64_t i = 0; i < l.length; i++) {
        uint32_t c = uint32_t(w[i]);
        bytes += c < 0x80        ? 1
                 : c < 0x800     ? 2
                 : c < 0x10000   ? 3
                 : c < 0x200000  ? 4
                 : c < 0x4000000 ? 5
                                 : 6;
    }
    return bytes;
}

// A worker's keys of one batch: grown without clearing, so that only the bytes of keys
// become resident.
struct key_arena {
    std::unique_ptr<char[]> area;
    size_t length = 0;
    char* data() { return area.get(); }
    size_t size() const { return length; }
    // Grows to n bytes, keeping the first `kept`.
    void resize(size_t n, size_t kept) {
        if (n <= length) return;
        std::unique_ptr<char[]> bigger(new char[n]);
        if (kept > 0) memcpy(bigger.get(), area.get(), kept);
        area = std::move(bigger);
        length = n;
    }
};

void build_ahead(sort_t* settings, std::vector<ahead_line>& lines, std::vector<key_arena>& arenas) {
    unsigned workers = unsigned(arenas.size());
    size_t m = lines.size();
    uint64_t separator = separator_arg(settings);
    run_workers(workers, [&](unsigned w) {
        key_arena& arena = arenas[w];
        size_t fill = 0;
        for (size_t i = m * w / workers; i < m * (w + 1) / workers; i++) {
            ahead_line& a = lines[i];
            line_rec_t l = a.line;
            l.collated = nullptr;
            size_t want = size_t(l.length) * 16 + 256;
            if (arena.size() < fill + want) arena.resize((fill + want) * 2, fill);
            int64_t kl;
            for (;;) {
                l.key = arena.data() + fill;
                l.key_capacity = int64_t(arena.size() - fill);
                kl = settings->line_conversion(settings->keys, &l, KEY_IN_PLACE, separator);
                if (kl >= 0) break;
                arena.resize(arena.size() * 2, fill);
            }
            a.worker = w;
            a.key_at = fill;
            a.key_length = kl;
            a.rest = field_key_left_out();
            a.rest_length = 0;
            if (a.rest > 0) {
                if (arena.size() < fill + size_t(kl + a.rest))
                    arena.resize((fill + size_t(kl + a.rest)) * 2, fill + size_t(kl));
                a.rest_length = field_key_store_rest(arena.data() + fill + size_t(kl));
            }
            fill += size_t(kl + a.rest_length);
        }
    });
}

}  // namespace

static int stream_insert_one(sort_t* settings, stream_t* s, stream_t* array);

// Puts the input back to just after line i of the batch: its current line is that line,
// waiting for a run with room.
static void put_back(stream_t* s, const std::vector<ahead_line>& lines, size_t i, bool tail_full) {
    if (s->flags & STREAM_MMAP) {
        s->line = lines[i].line;
        const char* end = s->buffer + s->buffer_length;
        if (s->line.text + s->line.length + 1 >= end)
            s->flags |= STREAM_EOS;
        else
            s->flags &= ~STREAM_EOS;
    } else if (i + 1 < lines.size() || tail_full) {
        size_t bytes = 0;
        for (size_t j = i + 1; j < lines.size(); j++) bytes += file_bytes(s, lines[j].line, true);
        if (tail_full) bytes += file_bytes(s, s->line, false);
        off_t at = ftello(s->file);
        if (at < 0 || fseeko(s->file, at - off_t(bytes), SEEK_SET) != 0)
            die(_("can't read %s"), s->path);
        s->line = lines[i].line;
        s->partial = false;
        s->flags &= ~STREAM_EOS;
    } else {
        s->line = lines[i].line;
    }
    s->line.key_length = -1;
    s->line.collated = nullptr;
}

// How a batch read ahead stopped: more lines follow, the input ended, or the stream's
// buffer is full (the line it holds is cut short).
enum ahead_tail { AHEAD_MORE, AHEAD_ENDED, AHEAD_FULL };

// The lines of the next batch: no more than the room left seems to hold, as the keys so
// far tell, and the workers' keys of a batch, twice over as their arenas grow, within
// their share of the budget.
static size_t batch_lines(const stream_t* array, const char* key_at, size_t k, size_t array_start,
                          const char* key_start) {
    size_t want = AHEAD_LINES;
    int64_t left = room_at(array, key_at, k);
    size_t done = k - array_start;
    int64_t key_each = done > 0 ? (key_at - key_start) / int64_t(done) + 1 : 64;
    int64_t each = int64_t(sizeof(line_rec_t) + SORT_INDEX_BYTES) + key_each;
    if (left / each < int64_t(want)) want = left / each < 1024 ? 1024 : size_t(left / each);
    int64_t by_scratch = int64_t(worker_scratch()) / (2 * key_each);
    if (by_scratch < int64_t(want)) want = by_scratch < 1024 ? 1024 : size_t(by_scratch);
    return want;
}

// Reads a batch of up to `want` lines as the one-thread loop reads: after each line, the
// end or the next (the first batch starts at the stream's current line). Whether a
// missing-newline warning is owed to the batch's last line.
static bool read_batch(stream_t* s, bool first, size_t want, std::vector<ahead_line>& lines,
                       ahead_tail* tail) {
    lines.clear();
    *tail = AHEAD_MORE;
    s->flags |= STREAM_HOLD_WARNING;
    s->warning_owed = false;
    if (!first) {
        if (s->ops.eos(s))
            *tail = AHEAD_ENDED;
        else if (s->ops.fetch(s) == FETCH_FULL)
            *tail = AHEAD_FULL;
    }
    if (*tail == AHEAD_MORE) lines.push_back({s->line, 0, 0, 0, 0, 0});
    while (*tail == AHEAD_MORE && lines.size() < want) {
        if (s->ops.eos(s)) {
            *tail = AHEAD_ENDED;
        } else if (s->ops.fetch(s) == FETCH_FULL) {
            *tail = AHEAD_FULL;
        } else {
            lines.push_back({s->line, 0, 0, 0, 0, 0});
        }
    }
    s->flags &= ~STREAM_HOLD_WARNING;
    bool owed = s->warning_owed;
    s->warning_owed = false;
    return owed;
}

// The run as far as it is filled: its records and the top of its keys.
static void close_run(stream_t* array, size_t k, char* key_at) {
    if (k == 0) die_memory();
    array->key_top = key_at;
    array->record_count = k;
    array->flags |= STREAM_OPEN;
}

// Places the batch's lines in the run, each key copied from its worker's arena, or built
// again in place where the room left is tight. False when the run is full: the input is
// put back to the first line left out, which awaits the next run.
static bool store_batch(sort_t* settings, stream_t* s, stream_t* array,
                        const std::vector<ahead_line>& lines, std::vector<key_arena>& arenas,
                        ahead_tail tail, bool owed, size_t& k, char*& key_at) {
    uint64_t separator = separator_arg(settings);
    size_t m = lines.size();
    for (size_t i = 0; i < m; i++) {
        const ahead_line& a = lines[i];
        line_rec_t rec = a.line;
        rec.collated = nullptr;
        int64_t room = room_at(array, key_at, k);
        bool fits = room > 0;
        int64_t kl = -1, rest = 0;
        const char* built = arenas[a.worker].data() + a.key_at;
        if (fits) {
            rec.key = key_at;
            rec.key_capacity = room;
            if (a.key_length + KEY_SLACK < room) {
                memcpy(key_at, built, size_t(a.key_length));
                kl = a.key_length;
                rec.key_length = kl;
                rest = a.rest;
            } else {
                kl = settings->line_conversion(settings->keys, &rec, KEY_IN_PLACE, separator);
                rest = field_key_left_out();
                built = nullptr;
            }
            fits = kl >= 0;
        }
        char* low = array->buffer + array->buffer_length - (k + 1) * sizeof(line_rec_t);
        if (fits && key_at + kl + rest_reserve + rest > low - (k + 1) * SORT_INDEX_BYTES)
            fits = false;
        if (!fits) {
            if (i + 1 == m && owed) stream_warn_missing_newline(s);
            put_back(s, lines, i, tail == AHEAD_FULL);
            close_run(array, k, key_at);
            return false;
        }
        if (rest > 0) {
            if (tie_seen(&rec, kl)) {
                if (built != nullptr) {
                    memcpy(key_at + kl, built + a.key_length, size_t(a.rest_length));
                    kl += a.rest_length;
                } else {
                    kl += field_key_store_rest(key_at + kl);
                }
                rec.key_capacity = kl;
            } else {
                rec.key_capacity = kl;
                rest_reserve += rest;
            }
        }
        copy_line_rec(reinterpret_cast<line_rec_t*>(low), &rec);
        k++;
        key_at += kl;
        if (i + 1 == m) {
            if (owed) stream_warn_missing_newline(s);
            if (tail != AHEAD_FULL) s->line = rec;  // the stream stands at its last line
        }
    }
    return true;
}

// Fills the run from s in batches: the main thread reads each batch, the workers build
// its keys, and the main thread places them in the run in order, as one thread would.
static int stream_insert_ahead(sort_t* settings, stream_t* s, stream_t* array) {
    size_t k = array->record_count;
    char* key_at = k == 0 ? array->buffer : array->key_top;
    s->line.collated = nullptr;
    if (room_at(array, key_at, k) <= 0) {
        if (k == 0) die_memory();
        s->line.key_length = -1;
        return INSERT_ARRAY_FULL;
    }
    s->owner = array;
    std::vector<ahead_line> lines;
    lines.reserve(AHEAD_LINES);
    std::vector<key_arena> arenas(worker_count());
    const size_t array_start = k;
    const char* key_start = key_at;
    page_windows windows(s);
    for (bool first = true;; first = false) {
        windows.advance(s, array, key_at, k);
        ahead_tail tail;
        size_t want = batch_lines(array, key_at, k, array_start, key_start);
        bool owed = read_batch(s, first, want, lines, &tail);
        build_ahead(settings, lines, arenas);
        if (!store_batch(settings, s, array, lines, arenas, tail, owed, k, key_at))
            return INSERT_ARRAY_FULL;
        if (tail == AHEAD_ENDED) {
            close_run(array, k, key_at);
            return INSERT_INPUT_ENDED;
        }
        if (tail == AHEAD_FULL) {
            close_run(array, k, key_at);
            return INSERT_ARRAY_FULL;
        }
    }
}

// Room below which a run is filled by one thread: batches that small would not gain.
constexpr int64_t AHEAD_ROOM_MIN = 8 << 20;

int stream_insert(sort_t* settings, stream_t* s, stream_t* array) {
    size_t k = array->record_count;
    if (!keys_are_lines && reads_ahead(s) &&
        room_at(array, k == 0 ? array->buffer : array->key_top, k) >= AHEAD_ROOM_MIN)
        return stream_insert_ahead(settings, s, array);
    return stream_insert_one(settings, s, array);
}

static int stream_insert_one(sort_t* settings, stream_t* s, stream_t* array) {
    size_t k = array->record_count;
    char* key_at = k == 0 ? array->buffer : array->key_top;
    int64_t room = room_at(array, key_at, k);
    line_rec_t& L = s->line;
    L.collated = nullptr;
    if (room <= 0) {
        if (k == 0) die_memory();
        L.key_length = -1;
        return INSERT_ARRAY_FULL;
    }
    L.key = key_at;
    L.key_capacity = room;
    s->owner = array;
    int result = INSERT_ARRAY_FULL;
    uint64_t separator = separator_arg(settings);
    for (;;) {
        int64_t kl = settings->line_conversion(settings->keys, &L, KEY_IN_PLACE, separator);
        if (kl < 0) {
            L.key_length = -1;
            break;
        }
        if (keys_are_lines) kl = 0;  // nothing stored in the area
        int64_t rest = field_key_left_out();
        char* low = array->buffer + array->buffer_length - (k + 1) * sizeof(line_rec_t);
        if (key_at + kl + rest_reserve + rest > low - (k + 1) * SORT_INDEX_BYTES) {
            L.key_length = -1;
            break;
        }
        if (rest > 0) {
            // A truncated key. When an equal one came before (as far as a table of
            // recent keys' hashes tells), lines of this input share long beginnings
            // and their rests will be wanted: this one's goes right after the key
            // now, while its transform is at hand. The key's capacity tells whether
            // it is there.
            if (tie_seen(&L, kl)) {
                kl += field_key_store_rest(key_at + kl);
                L.key_capacity = kl;
            } else {
                L.key_capacity = kl;
                rest_reserve += rest;
            }
        }
        copy_line_rec(reinterpret_cast<line_rec_t*>(low), &L);
        k++;
        key_at += kl;
        if (s->ops.eos(s)) {
            result = INSERT_INPUT_ENDED;
            break;
        }
        if (s->ops.fetch(s) == FETCH_FULL) {
            result = INSERT_ARRAY_FULL;
            break;
        }
        room = room_at(array, key_at, k);
        L.key = key_at;
        L.key_capacity = room;
        L.collated = nullptr;
        if (room <= 0) {
            L.key_length = -1;
            break;
        }
    }
    if (k == 0) die_memory();
    array->key_top = key_at;
    // The records lie side by side, newest lowest; the sort makes their pointer table.
    array->record_count = k;
    array->flags |= STREAM_OPEN;
    return result;
}

static collate_t compare_of(const sort_t* settings) {
    if (settings->key_is_line) return collated_line;
    return settings->single_byte ? collated : collated_wide;
}

static int sort_flags(const sort_t* settings) {
    int flags = 0;
    if (settings->global_options & FIELD_REVERSE) flags |= COLL_REVERSE;
    if (settings->plain || settings->line_in_key) flags |= COLL_KEYS_ONLY;
    return flags;
}

static void sort_array(const sort_t* settings, stream_t* array) {
    auto* low =
        reinterpret_cast<line_rec_t*>(array->buffer + array->buffer_length) - array->record_count;
    char* free_end = reinterpret_cast<char*>(low) - array->record_count * SORT_INDEX_BYTES;
    char* free_start = array->record_count == 0 ? array->buffer : array->key_top;
    sort_set_rest_area(free_start, free_end > free_start ? size_t(free_end - free_start) : 0);
    // The room kept for the sort's index below the records holds a pointer table.
    auto** index = reinterpret_cast<line_rec_t**>(free_end);
    array->records = sort_records_in_place(low, array->record_count, compare_of(settings),
                                           sort_flags(settings), index);
}

// Readies the array for a new run, keeping its record area and pointer table.
static void reset_array(const sort_t* settings, stream_t* array, size_t share) {
    char* buffer = array->buffer;
    size_t length = array->buffer_length;
    line_rec_t** records = array->records;
    size_t allocated = array->records_allocated;
    stream_clear(array);
    array->buffer = buffer;
    array->buffer_length = length;
    array->records = records;
    array->records_allocated = allocated;
    stream_set(array, STREAM_ARRAY | STREAM_OPEN);
    array->width = settings->single_byte ? 1 : 4;
    stream_set_size(array, share);
    array->key_top = array->buffer;
    rest_reserve = 0;
    memset(recent_keys, 0, sizeof recent_keys);
}

// The last run stays in memory, unless runs went to temporaries before it and whole lines
// are merged: then it goes to a temporary too, and all runs are merged by all workers as
// mappings.
static void keep_last_run(sort_t* settings, stream_t* array) {
    if (settings->temporaries != nullptr && settings->key_is_line && worker_count() > 1 &&
        stream_push_to_temporary(&settings->temporaries, array, 0) != nullptr)
        return;
    stream_push_to_temporary(&settings->temporaries, array, 1);
}

void internal_sort(sort_t* settings) {
    keys_are_lines = settings->key_is_line;
    sort_set_keys_are_lines(keys_are_lines);
    uint64_t mem = available_memory(settings->memory_size);
    uint64_t num, den;
    set_memory_ratio(settings, &num, &den);
    // With workers, an eighth of the budget is theirs (the pieces of a run they format).
    uint64_t scratch = worker_count() > 1 ? mem / 8 : 0;
    set_worker_scratch(scratch);
    set_cleanup_chain(&settings->temporaries);
    hold_file_descriptor();

    stream_t* s = settings->inputs;
    if (!(s->flags & STREAM_OPEN) && stream_open_for_read(settings, s) < 0)
        die(_("insufficient available file descriptors\n"));
    stream_t* array = stream_new(STREAM_ARRAY);

    for (;;) {
        // Fill a run.
        if (!(s->flags & STREAM_OPEN) && stream_open_for_read(settings, s) < 0)
            die(_("insufficient available file descriptors\n"));
        uint64_t share = mem - scratch;
        if (!(s->flags & STREAM_MMAP)) {
            stream_set_size(s, size_t(mem * num / den));
            share -= mem * num / den;
        }
        int empty = s->ops.prime(s);
        reset_array(settings, array, size_t(share));
        prefault_records(array, s);
        int r = INSERT_INPUT_ENDED;
        bool full = false;
        for (;;) {
            if (empty == PRIME_LINE && s->line.length >= 0) r = stream_insert(settings, s, array);
            if (!s->ops.eos(s)) {
                if (r == INSERT_INPUT_ENDED) {
                    empty = PRIME_LINE;
                    continue;
                }
                full = true;
                break;
            }
            if (s->owner == nullptr) {
                s->ops.free(s);
                if (s->ops.is_closable(s)) s->ops.close(s);
            } else {
                stream_release_file(s);  // the run keeps its buffer, not its file
            }
            stream_t* next = s->next;
            if (next == nullptr) {
                sort_array(settings, array);
                keep_last_run(settings, array);
                release_file_descriptor();
                return;
            }
            s = next;
            if (!(s->flags & STREAM_OPEN) && stream_open_for_read(settings, s) < 0) {
                full = true;
                break;
            }
            if (!(s->flags & STREAM_MMAP)) stream_set_size(s, size_t(mem * num / den));
            empty = s->ops.prime(s);
            prefault_records(array, s);
            if (r == INSERT_INPUT_ENDED) continue;
            full = true;
            break;
        }
        (void)full;
        // Close the run.
        sort_array(settings, array);
        if ((s->flags & STREAM_OPEN) && s->ops.eos(s) && s->next == nullptr) {
            keep_last_run(settings, array);
            release_file_descriptor();
            return;
        }
        release_file_descriptor();
        if (stream_push_to_temporary(&settings->temporaries, array, 0) == nullptr)
            die(_("insufficient available file descriptors\n"));
        hold_file_descriptor();
        stream_close_all_previous(s);
        s->owner = nullptr;
        if ((s->flags & STREAM_OPEN) && s->ops.eos(s)) {
            s->ops.free(s);
            if (s->ops.is_closable(s)) s->ops.close(s);
            s = s->next;
            if (s == nullptr) break;
        }
    }
    release_file_descriptor();
}
