// The merge of mapped whole-line inputs: a loser tree over the inputs' current lines,
// ordered by their first eight bytes with selections instead of branches; newlines found
// a block of 64 bytes at a time; lines copied from the mappings into the output buffer.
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

// One input: its current line in place, the line after it found in advance, and where
// the search for newlines stands.
struct run_t {
    const char* line;       // current line; none when the input has ended
    const char* eol;        // its newline, or the end of the data
    const char* next_line;  // the line after it; none when there is none
    const char* next_eol;
    uint64_t next_word;     // the next line's first eight bytes (line_word)
    bool unterminated;      // the next line lacks its newline
    const char* end;        // end of the data
    const char* readable;   // end of the mapped pages: bytes up to here may be loaded
    const char* block;      // the aligned block that holds next_eol
    uint64_t pending;       // newlines of that block after next_eol, one bit each
    stream_t* s;
};

// A node of the loser tree: the losing run of the match played there and its line's
// first eight bytes, big-endian and zero-padded.
struct node_t {
    uint64_t word;
    size_t run;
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
    uint64_t keep = n >= 8 ? ~uint64_t(0) : ~(~uint64_t(0) >> (8 * (n & 7)));
    return w & keep;
}

// Whether run a's line sorts before run b's when their words are equal; an ended run
// sorts after every line.
__attribute__((noinline)) bool tie_before(const run_t& a, const run_t& b) {
    if (a.line == nullptr || b.line == nullptr) return b.line == nullptr && a.line != nullptr;
    size_t la = size_t(a.eol - a.line), lb = size_t(b.eol - b.line);
    size_t n = la < lb ? la : lb;
    if (n > 8) {
        int r = memcmp(a.line + 8, b.line + 8, n - 8);
        if (r != 0) return r < 0;
    }
    return la < lb;
}

class line_merger {
public:
    line_merger(stream_t* const* streams, size_t count, stream_t* out);
    ~line_merger();
    void run();

private:
    void start(run_t& r, stream_t* s);
    void find_next(run_t& r);
    void missing_newline(run_t& r);
    bool before(uint64_t wa, size_t a, uint64_t wb, size_t b) const {
        if (__builtin_expect(wa != wb, 1)) return wa < wb;
        return tie_before(runs_[a], runs_[b]);
    }
    void put(const run_t& r);
    void put_slowly(const char* text, size_t n);

    run_t* runs_;
    node_t* tree_;  // nodes 1 .. leaves - 1; the leaves are the runs
    size_t leaves_;
    stream_t* out_;
};

line_merger::line_merger(stream_t* const* streams, size_t count, stream_t* out) : out_(out) {
    leaves_ = 1;
    while (leaves_ < count) leaves_ *= 2;
    runs_ = static_cast<run_t*>(safe_realloc(nullptr, leaves_ * sizeof(run_t)));
    tree_ = static_cast<node_t*>(safe_realloc(nullptr, leaves_ * sizeof(node_t)));
    for (size_t i = 0; i < leaves_; i++) {
        runs_[i] = run_t{};
        if (i < count) start(runs_[i], streams[i]);
    }
}

line_merger::~line_merger() {
    safe_free(tree_);
    safe_free(runs_);
}

void line_merger::start(run_t& r, stream_t* s) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    r.s = s;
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
    find_next(r);
}

// The line after next_eol lacks its newline and reaches the end of the data.
void line_merger::missing_newline(run_t& r) {
    r.next_eol = r.end;
    r.unterminated = true;
}

// Finds the line after the one that ends at next_eol. A line ends in the block that
// holds the previous newline or in the block after it, but for long lines: the next
// block's newlines are found before it is known whether they are needed, so that the
// choice needs no branch.
inline void line_merger::find_next(run_t& r) {
    const char* line = r.next_eol + 1;
    if (line >= r.end) {
        r.next_line = nullptr;
        return;
    }
    r.next_line = line;
    if (__builtin_expect(r.block + 2 * BLOCK <= r.readable, 1)) {
        uint64_t following = block_newlines(r.block + BLOCK);
        uint64_t empty = -uint64_t(r.pending == 0);
        r.block += BLOCK & empty;
        r.pending |= following & empty;
    }
    while (r.pending == 0) {
        r.block += BLOCK;
        if (r.block >= r.end) {
            missing_newline(r);
            r.next_word = line_word(line, size_t(r.end - line), r.readable);
            return;
        }
        r.pending = block_newlines(r.block);
    }
    const char* eol = r.block + std::countr_zero(r.pending);
    r.pending &= r.pending - 1;
    // Past the end of the data lie zeros, or bytes the file gained since it was mapped.
    if (__builtin_expect(eol >= r.end, 0)) {
        r.pending = 0;
        missing_newline(r);
        eol = r.end;
    }
    r.next_eol = eol;
    r.next_word = line_word(line, size_t(eol - line), r.readable);
}

void line_merger::put_slowly(const char* text, size_t n) {
    if (cxwrite(out_->fd, text, n) < 0 || cxwrite(out_->fd, "\n", 1) < 0)
        die(_("can't write %s"), out_->path);
}

// Appends the run's line and a newline to the output buffer. Where the buffer and the
// mapping have room, whole 32-byte pieces are copied past the line's end: a fixed copy
// costs less than one sized to the line.
inline void line_merger::put(const run_t& r) {
    size_t n = size_t(r.eol - r.line);
    output_buffer_t& o = output_buffer;
    if (__builtin_expect(o.fill + n + 97 <= o.capacity && r.line + n + 97 <= r.readable, 1)) {
        char* d = o.data + o.fill;
        memcpy(d, r.line, 96);
        for (size_t at = 96; at <= n; at += 32) memcpy(d + at, r.line + at, 32);
        d[n] = '\n';
        o.fill += n + 1;
        return;
    }
    put_slowly(r.line, n);
}

void line_merger::run() {
    // The first matches: each node keeps the loser, the winner goes up.
    node_t* winners = static_cast<node_t*>(safe_realloc(nullptr, 2 * leaves_ * sizeof(node_t)));
    for (size_t i = 0; i < leaves_; i++) {
        const run_t& r = runs_[i];
        uint64_t w = ~uint64_t(0);
        if (r.line != nullptr) w = line_word(r.line, size_t(r.eol - r.line), r.readable);
        winners[leaves_ + i] = node_t{w, i};
    }
    for (size_t j = leaves_ - 1; j >= 1; j--) {
        node_t a = winners[2 * j], b = winners[2 * j + 1];
        bool b_first = before(b.word, b.run, a.word, a.run);
        winners[j] = b_first ? b : a;
        tree_[j] = b_first ? a : b;
    }
    size_t top = winners[1].run;
    safe_free(winners);
    while (runs_[top].line != nullptr) {
        run_t& r = runs_[top];
        put(r);
        uint64_t w = ~uint64_t(0);
        r.line = r.next_line;
        if (r.line != nullptr) {
            r.eol = r.next_eol;
            w = r.next_word;
            if (__builtin_expect(r.unterminated, 0)) {
                // The input's own reader takes the line and warns.
                r.s->line.text = const_cast<char*>(r.line);
                r.s->line.length = -1;
                stream_mmap_fetch(r.s);
            }
            find_next(r);
        } else {
            r.s->flags |= STREAM_EOS;
        }
        // Replay the winner's matches from its leaf to the root with its new line.
        size_t i = top;
        for (size_t j = (leaves_ + top) / 2; j != 0; j /= 2) {
            node_t n = tree_[j];
            uint64_t swap = -uint64_t(before(n.word, n.run, w, i));
            uint64_t dw = (n.word ^ w) & swap;
            size_t di = (n.run ^ i) & swap;
            tree_[j].word = n.word ^ dw;
            tree_[j].run = n.run ^ di;
            w ^= dw;
            i ^= di;
        }
        top = i;
    }
}

}  // namespace

void merge_mapped_lines(stream_t* const* streams, size_t count, stream_t* out) {
    line_merger m(streams, count, out);
    m.run();
}
