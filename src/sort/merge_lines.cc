// The merge of mapped whole-line inputs: a loser tree over the inputs' current lines,
// each known by a key of its first bytes and its input's number, so that a match is one
// comparison and two selections; newlines found a block of 64 bytes at a time; lines
// copied from the mappings into the output buffer in fixed pieces.
#include "merge_lines.h"

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "memory.h"
#include "message.h"
#include "output_buffer.h"
#include "stream_kinds.h"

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
