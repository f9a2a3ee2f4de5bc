// The merge of mapped whole-line inputs: a loser tree over the inputs' current lines,
// each known by a key of its first bytes and its input's number, so that a match is one
// comparison and two selections; newlines found a block of 64 bytes at a time; lines
// copied from the mappings into the output buffer in fixed pieces.
#include "sort/merge_lines.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sort/memory.h"
#include "sort/message.h"
#include "sort/output_buffer.h"
#include "sort/parallel.h"
#include "sort/stream_kinds.h"

namespace {

constexpr size_t BLOCK = 64;

// One input: its current line in place, the end of the line after it found in advance,
// and where the search for newlines stands. The line after the current one starts after
// eol, and there is none when that is the end of the data.
struct run_t {
    const char* line;      // current line; none when the input has ended
    const char* eol;       // its newline, or the end of the data when it has none
    const char* next_eol;  // the next line's newline, or the end of the data
    uint64_t next_key;     // the next line's key
    const char* end;       // end of the data
    const char* readable;  // end of the mapped pages: bytes up to here may be loaded
    const char* block;     // the aligned block that holds next_eol
    uint64_t pending;      // newlines of that block after next_eol, one bit each
};

// One bit for each newline of the aligned 64-byte block at p.
inline uint64_t block_newlines(const char* p) {
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    const auto* v = reinterpret_cast<const __m128i*>(p);
    uint64_t m0 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v), nl)));
    uint64_t m1 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v + 1), nl)));
    uint64_t m2 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v + 2), nl)));
    uint64_t m3 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(v + 3), nl)));
    return m0 | m1 << 16 | m2 << 32 | m3 << 48;
#else
    uint64_t m = 0;
    for (size_t i = 0; i < BLOCK; i++) m |= uint64_t(p[i] == '\n') << i;
    return m;
#endif
}

// The first eight bytes of the n-byte line at p as a big-endian number, bytes past the
// line taken as 0: numbers that differ order their lines as the lines' bytes do.
inline uint64_t line_word(const char* p, size_t n, const char* readable) {
    uint64_t w = 0;
    if (__builtin_expect(p + 8 <= readable, 1)) {
        memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
        for (size_t i = 0; i < 8 && i < n; i++) w |= uint64_t(uint8_t(p[i])) << (56 - 8 * i);
    }
    uint64_t keep = ~(~uint64_t(0) >> (8 * (n & 7))) | -uint64_t(n >= 8);
    return w & keep;
}

class line_merger {
  public:
    line_merger(stream_t* const* streams, size_t count, stream_t* out);
    ~line_merger();
    template <bool unique>
    void run();

  private:
    void start(run_t& r, stream_t* s);
    void find_next(run_t& r, size_t index);
    void warn_unterminated(size_t index);
    uint64_t key(const char* line, const char* eol, const char* readable, size_t index) const {
        return (line_word(line, size_t(eol - line), readable) & ~number_mask_) | index;
    }
    bool tie_before(uint64_t a, uint64_t b) const;
    void put(const run_t& r, size_t& fill);
    void put_slowly(const char* text, size_t n, size_t& fill);

    run_t* runs_;
    stream_t** streams_;
    uint64_t* tree_;  // nodes 1 .. leaves - 1 hold the losers' keys; the leaves are the runs
    size_t leaves_;
    unsigned number_bits_;  // the low bits of a key that hold its run's number
    uint64_t number_mask_;
    stream_t* out_;
};

// A key: the line's first bytes, big-endian and zero-padded, above its run's number
// (an ended run has all ones above its number). Keys whose first bytes differ order
// their lines; the others go here.
__attribute__((noinline)) bool line_merger::tie_before(uint64_t a, uint64_t b) const {
    const run_t& x = runs_[a & number_mask_];
    const run_t& y = runs_[b & number_mask_];
    if (x.line == nullptr || y.line == nullptr) {
        if (x.line != nullptr || y.line != nullptr) return y.line == nullptr;
        return a < b;
    }
    size_t lx = size_t(x.eol - x.line), ly = size_t(y.eol - y.line);
    size_t n = lx < ly ? lx : ly;
    int r = memcmp(x.line, y.line, n);
    if (r != 0) return r < 0;
    if (lx != ly) return lx < ly;
    return a < b;
}

line_merger::line_merger(stream_t* const* streams, size_t count, stream_t* out) : out_(out) {
    leaves_ = 1;
    while (leaves_ < count) leaves_ *= 2;
    // The run numbers take whole bytes of the key.
    number_bits_ = 8;
    while (number_bits_ < 32 && (uint64_t(1) << number_bits_) < leaves_) number_bits_ += 8;
    number_mask_ = (uint64_t(1) << number_bits_) - 1;
    runs_ = static_cast<run_t*>(safe_realloc(nullptr, leaves_ * sizeof(run_t)));
    streams_ = static_cast<stream_t**>(safe_realloc(nullptr, leaves_ * sizeof(stream_t*)));
    tree_ = static_cast<uint64_t*>(safe_realloc(nullptr, leaves_ * sizeof(uint64_t)));
    for (size_t i = 0; i < leaves_; i++) {
        runs_[i] = run_t{};
        streams_[i] = i < count ? streams[i] : nullptr;
        if (i < count) {
            start(runs_[i], streams[i]);
            find_next(runs_[i], i);
        }
    }
}

line_merger::~line_merger() {
    safe_free(tree_);
    safe_free(streams_);
    safe_free(runs_);
}

void line_merger::start(run_t& r, stream_t* s) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    r.line = s->line.text;
    r.eol = s->line.text + s->line.length;
    r.end = s->buffer + s->buffer_length;
    r.readable = s->buffer + (s->buffer_length + page - 1) / page * page;
    r.next_eol = r.eol;
    r.pending = 0;
    r.block = r.eol;
    if (r.eol < r.end) {
        // The blocks are aligned, so that none reaches past the mapped pages.
        r.block = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(r.eol) & ~(BLOCK - 1));
        size_t at = size_t(r.eol - r.block);
        r.pending = block_newlines(r.block) & ~((uint64_t(2) << at) - 1);
    }
}

// Finds the end of the line after the current one, when there is one. A line ends in
// the block that holds the previous newline or in the block after it, but for long
// lines: the next block's newlines are found before it is known whether they are
// needed, so that the choice needs no branch.
__attribute__((always_inline)) inline void line_merger::find_next(run_t& r, size_t index) {
    const char* line = r.eol + 1;
    if (line >= r.end) return;
    if (__builtin_expect(r.block + 2 * BLOCK <= r.readable, 1)) {
        uint64_t following = block_newlines(r.block + BLOCK);
        uint64_t empty = -uint64_t(r.pending == 0);
        r.block += BLOCK & empty;
        r.pending |= following & empty;
    }
    const char* eol = nullptr;
    while (r.pending == 0) {
        r.block += BLOCK;
        if (r.block >= r.end) {
            eol = r.end;
            break;
        }
        r.pending = block_newlines(r.block);
    }
    if (eol == nullptr) {
        eol = r.block + std::countr_zero(r.pending);
        r.pending &= r.pending - 1;
    }
    // Past the end of the data lie zeros, or bytes the file gained since it was mapped.
    if (__builtin_expect(eol >= r.end, 0)) {
        r.pending = 0;
        eol = r.end;
    }
    r.next_eol = eol;
    r.next_key = key(line, eol, r.readable, index);
}

// The current line of the run lacks its newline: the input's own reader takes it and warns.
void line_merger::warn_unterminated(size_t index) {
    stream_t* s = streams_[index];
    s->line.text = const_cast<char*>(runs_[index].line);
    s->line.length = -1;
    stream_mmap_fetch(s);
}

void line_merger::put_slowly(const char* text, size_t n, size_t& fill) {
    output_buffer.fill = fill;
    if (cxwrite(out_->fd, text, n) < 0 || cxwrite(out_->fd, "\n", 1) < 0)
        die(_("can't write %s"), out_->path);
    fill = output_buffer.fill;
}

// Appends the run's line and a newline to the output buffer, whose fill the caller holds.
// Where the buffer and the mapping have room, whole 32-byte pieces are copied past the
// line's end: a fixed copy costs less than one sized to the line.
__attribute__((always_inline)) inline void line_merger::put(const run_t& r, size_t& fill) {
    size_t n = size_t(r.eol - r.line);
    if (__builtin_expect(fill + n + 97 <= output_buffer.capacity && r.line + n + 97 <= r.readable,
                         1)) {
        char* d = output_buffer.data + fill;
        memcpy(d, r.line, 96);
        for (size_t at = 96; at < n; at += 32) memcpy(d + at, r.line + at, 32);
        d[n] = '\n';
        fill += n + 1;
        return;
    }
    put_slowly(r.line, n, fill);
}

template <bool unique>
void line_merger::run() {
    const unsigned shift = number_bits_;
    auto first = [&](uint64_t a, uint64_t b) {
        if (__builtin_expect(((a ^ b) >> shift) != 0, 1)) return a < b;
        return tie_before(a, b);
    };
    // The first matches: each node keeps the loser, the winner goes up.
    auto* winners = static_cast<uint64_t*>(safe_realloc(nullptr, 2 * leaves_ * sizeof(uint64_t)));
    for (size_t i = 0; i < leaves_; i++) {
        const run_t& r = runs_[i];
        winners[leaves_ + i] = r.line ? key(r.line, r.eol, r.readable, i) : ~number_mask_ | i;
    }
    for (size_t j = leaves_ - 1; j >= 1; j--) {
        uint64_t a = winners[2 * j], b = winners[2 * j + 1];
        bool b_first = first(b, a);
        winners[j] = b_first ? b : a;
        tree_[j] = b_first ? a : b;
    }
    uint64_t top = winners[1];
    safe_free(winners);
    size_t fill = output_buffer.fill;
    const char* last = nullptr;  // the line written last, with unique
    size_t last_length = 0;
    for (;;) {
        size_t t = top & number_mask_;
        run_t& r = runs_[t];
        if (r.line == nullptr) break;
        if constexpr (unique) {
            size_t n = size_t(r.eol - r.line);
            if (last == nullptr || n != last_length || memcmp(last, r.line, n) != 0) {
                put(r, fill);
                last = r.line;
                last_length = n;
            }
        } else {
            put(r, fill);
        }
        uint64_t k = ~number_mask_ | t;
        if (r.eol + 1 < r.end) {
            r.line = r.eol + 1;
            r.eol = r.next_eol;
            k = r.next_key;
            if (__builtin_expect(r.eol == r.end, 0)) warn_unterminated(t);
            find_next(r, t);
        } else {
            r.line = nullptr;
            streams_[t]->flags |= STREAM_EOS;
        }
        // Replay the winner's matches from its leaf to the root with its new line.
        for (size_t j = (leaves_ + t) / 2; j != 0; j /= 2) {
            uint64_t n = tree_[j];
            uint64_t low = n < k ? n : k;
            uint64_t high = n < k ? k : n;
            if (__builtin_expect(((n ^ k) >> shift) == 0, 0)) {
                bool n_first = tie_before(n, k);
                low = n_first ? n : k;
                high = n_first ? k : n;
            }
            tree_[j] = high;
            k = low;
        }
        top = k;
    }
    output_buffer.fill = fill;
}

}  // namespace

void merge_mapped_lines(stream_t* const* streams, size_t count, stream_t* out, bool unique) {
    line_merger m(streams, count, out);
    if (unique)
        m.run<true>();
    else
        m.run<false>();
}

// ---- the same merge by all workers: the lines are split by ranges of their values, every
// input at the same lines, and each worker merges one range of all inputs into its place
// in the output file.

namespace {

struct span_t {
    const char* from;  // a line's start
    const char* to;    // the end of the span (after a newline)
};

// Compares the lines at a and b (each ending at its newline) as the merge orders them.
int compare_lines(const char* a, const char* b) {
    const char* ea = static_cast<const char*>(rawmemchr(a, '\n'));
    const char* eb = static_cast<const char*>(rawmemchr(b, '\n'));
    size_t la = size_t(ea - a), lb = size_t(eb - b);
    int r = memcmp(a, b, la < lb ? la : lb);
    if (r != 0) return r;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// The start of the first line at or after p within the span.
const char* line_at_or_after(const span_t& s, const char* p) {
    if (p <= s.from) return s.from;
    const void* nl = memchr(p - 1, '\n', size_t(s.to - (p - 1)));
    return nl == nullptr ? s.to : static_cast<const char*>(nl) + 1;
}

// The first line of the span not before the line `key`: lo and hi are line starts (or
// the span's end), every line before lo is before the key, the answer is at most hi.
const char* lower_bound_line(const span_t& s, const char* key) {
    const char* lo = s.from;
    const char* hi = s.to;
    while (lo < hi) {
        const char* p = lo + (hi - lo) / 2;
        // The line that holds p.
        const void* nl = p > lo ? memrchr(lo, '\n', size_t(p - lo)) : nullptr;
        const char* mid = nl == nullptr ? lo : static_cast<const char*>(nl) + 1;
        if (compare_lines(mid, key) < 0)
            lo = static_cast<const char*>(rawmemchr(mid, '\n')) + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

bool merge_mapped_lines_in_parallel(stream_t* const* streams, size_t count, stream_t* out,
                                    off_t base) {
    unsigned workers = worker_count();
    if (workers <= 1 || count < 2) return false;
    std::vector<span_t> spans(count);
    size_t total = 0;
    for (size_t i = 0; i < count; i++) {
        const stream_t* s = streams[i];
        spans[i] = {s->line.text, s->buffer + s->buffer_length};
        // A last line without its newline is reported by the one-thread merge.
        if (s->buffer_length == 0 || s->buffer[s->buffer_length - 1] != '\n') return false;
        total += size_t(spans[i].to - spans[i].from);
    }
    if (total < (16u << 20)) return false;
    // Splitters: lines sampled evenly from every input.
    const unsigned pieces = workers * 2;
    std::vector<const char*> sample;
    for (const span_t& s : spans) {
        size_t n = size_t(s.to - s.from);
        for (unsigned k = 1; k < 16 * pieces; k++) {
            const char* p = line_at_or_after(s, s.from + n / (16 * pieces) * k);
            if (p < s.to) sample.push_back(p);
        }
    }
    std::sort(sample.begin(), sample.end(),
              [](const char* a, const char* b) { return compare_lines(a, b) < 0; });
    std::vector<const char*> splitter;
    for (unsigned p = 1; p < pieces && !sample.empty(); p++) {
        const char* c = sample[sample.size() * p / pieces];
        if (splitter.empty() || compare_lines(splitter.back(), c) < 0) splitter.push_back(c);
    }
    size_t np = splitter.size() + 1;
    // cut[p][i]: where piece p begins in input i.
    std::vector<std::vector<const char*>> cut(np + 1, std::vector<const char*>(count));
    for (size_t i = 0; i < count; i++) {
        cut[0][i] = spans[i].from;
        cut[np][i] = spans[i].to;
    }
    run_workers(workers, [&](unsigned w) {
        for (size_t p = 1 + w; p < np; p += workers)
            for (size_t i = 0; i < count; i++)
                cut[p][i] = lower_bound_line(spans[i], splitter[p - 1]);
    });
    std::vector<off_t> offset(np + 1, 0);
    for (size_t p = 0; p < np; p++) {
        size_t bytes = 0;
        for (size_t i = 0; i < count; i++) bytes += size_t(cut[p + 1][i] - cut[p][i]);
        offset[p + 1] = offset[p] + off_t(bytes);
    }
    std::vector<output_sink_t> sinks(np);
    for (size_t p = 0; p < np; p++) sinks[p] = {out->fd, base + offset[p], 0};
    std::atomic<size_t> next{0};
    run_workers(workers, [&](unsigned) {
        for (size_t p; (p = next.fetch_add(1)) < np;) {
            // The piece's part of each input, as streams of its own.
            std::vector<stream_t> views;
            views.reserve(count);
            for (size_t i = 0; i < count; i++) {
                if (cut[p][i] >= cut[p + 1][i]) continue;
                stream_t v = *streams[i];
                v.line.text = const_cast<char*>(cut[p][i]);
                v.line.length = static_cast<const char*>(rawmemchr(cut[p][i], '\n')) - cut[p][i];
                v.buffer_length = size_t(cut[p + 1][i] - v.buffer);
                views.push_back(v);
            }
            if (views.empty()) continue;
            std::vector<stream_t*> pointers;
            for (stream_t& v : views) pointers.push_back(&v);
            output_buffer.fill = 0;
            set_output_sink(&sinks[p]);
            merge_mapped_lines(pointers.data(), pointers.size(), out, false);
            cxwrite(out->fd, nullptr, 0);
            set_output_sink(nullptr);
        }
    });
    for (size_t i = 0; i < count; i++) streams[i]->flags |= STREAM_EOS;
    for (const output_sink_t& s : sinks) {
        if (s.error != 0) {
            errno = s.error;
            die(_("can't write %s"), out->path);
        }
    }
    if (lseek(out->fd, base + offset[np], SEEK_SET) < 0) die(_("can't write %s"), out->path);
    return true;
}
