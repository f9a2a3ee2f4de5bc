// The merge phase: copy of one run, two-way merge, and the heap merge of many runs
// in passes bounded by the free file descriptors.
#include "sort/merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "sort/field.h"
#include "sort/memory.h"
#include "sort/merge_lines.h"
#include "sort/message.h"
#include "sort/output_buffer.h"
#include "sort/parallel.h"
#include "sort/parallel_copy.h"
#include "sort/stream_kinds.h"
#include "sort/tempfile.h"
#include "sort/utf8_stream.h"

namespace {

// Shared by the helpers below and set by merge() before it opens a stream; the merge loops read
// them without taking the settings along.
line_conversion_t conversion;
field_t* merge_keys;
uint64_t merge_separator;
collate_t merge_compare;

// Used when a stream cannot be opened and no smaller group of runs is left to try, so it does not
// return.
[[noreturn]] void die_descriptors() {
    die(_("insufficient available file descriptors\n"));
}

// Builds the current line's key unless it has one (array records carry theirs).
inline void build_key(stream_t* s) {
    // A negative length means the stream has no current line, so there is nothing to convert;
    // merge_many tests the same sign after the call and drops the stream.
    if (s->line.length < 0) return;
    if (s->flags & STREAM_ARRAY) return;
    conversion(merge_keys, &s->line, KEY_GROWS, merge_separator);
    field_keep_transform(&s->line);
}

// Must come before the first build_key of a stream that is not an array, since conversion writes
// into this buffer. It starts at width times 1024 bytes, with a key length of 0 for "no key yet".
// finish_input gives it back.
void give_key_buffer(stream_t* s) {
    if (s->flags & STREAM_ARRAY) return;
    s->line.key_capacity = int64_t(s->width) * 1024;
    s->line.key = static_cast<char*>(safe_realloc(nullptr, size_t(s->line.key_capacity)));
    s->line.key_length = 0;
}

// An array stream's key belongs to its record, so only the pointer is forgotten there; any other
// stream owns its key buffer and frees it.
void drop_key_buffer(stream_t* s) {
    if (!(s->flags & STREAM_ARRAY)) safe_free(s->line.key);
    s->line.key = nullptr;
    s->line.key_capacity = 0;
}

// Only the stdio and wide kinds take the flag; mapped and array streams are left as they are.
// Callers set it before the first prime.
void read_mode(stream_t* s) {
    if (s->flags & (STREAM_STDIO | STREAM_WIDE)) stream_set(s, STREAM_OVERWRITE);
}

// The result of the open is passed on, negative on failure, and callers turn that into
// die_descriptors. The state kept for -u is reset for each output opened here, so that no line of
// an earlier output counts as the previous one.
int merge_open_output(stream_t* out, sort_t* settings) {
    stream_clear(out);
    uint32_t kind = settings->single_byte ? STREAM_STDIO : STREAM_WIDE;
    if (settings->unique) kind |= STREAM_UNIQUE;
    if (settings->standard_output) {
        stream_set(out, kind | STREAM_STD);
        out->path = const_cast<char*>("STDOUT");
    } else {
        stream_set(out, kind);
        out->path = const_cast<char*>(settings->output_path);
    }
    stream_reset_unique();
    return out->ops.open_for_write(out);
}

// The key buffer goes in every case, but a resident stream is otherwise left untouched, neither
// freed nor closed.
void finish_input(stream_t* in) {
    drop_key_buffer(in);
    if (in->flags & STREAM_RESIDENT) return;
    in->ops.free(in);
    if (in->ops.is_closable(in)) in->ops.close(in);
}

// With a single run no order has to be decided, so keys are built only when the output drops
// duplicates. When the parallel copy returns true it has handled the lines already, and only the
// clean-up and flush remain. An empty input writes nothing but is still finished.
void merge_copy_one(stream_t* in, stream_t* out) {
    if (stream_copy_array_in_parallel(in, out)) {
        finish_input(in);
        out->ops.flush(out);
        return;
    }
    read_mode(in);
    if (in->ops.prime(in) == PRIME_LINE) {
        bool unique = (out->flags & STREAM_UNIQUE) != 0;
        if (unique) give_key_buffer(in), build_key(in);
        out->ops.put_line(out, &in->line);
        while (!in->ops.eos(in)) {
            in->ops.fetch(in);
            if (unique && in->line.key_length == 0) build_key(in);
            out->ops.put_line(out, &in->line);
        }
    }
    finish_input(in);
    out->ops.flush(out);
}

void merge_two(stream_t* a, stream_t* b, stream_t* out, int flags) {
    read_mode(a);
    read_mode(b);
    // Here b has not been primed yet, so merge_copy_one can do that itself; in the opposite case
    // below, a already has its first line and priming it again must be avoided.
    if (a->ops.prime(a) != PRIME_LINE) {
        merge_copy_one(b, out);
        finish_input(a);
        return;
    }
    if (b->ops.prime(b) != PRIME_LINE) {
        finish_input(b);
        // a is primed already: copy it from its current line.
        give_key_buffer(a);
        build_key(a);
        out->ops.put_line(out, &a->line);
        while (!a->ops.eos(a)) {
            a->ops.fetch(a);
            build_key(a);
            out->ops.put_line(out, &a->line);
        }
        finish_input(a);
        out->ops.flush(out);
        return;
    }
    give_key_buffer(a);
    give_key_buffer(b);
    build_key(a);
    build_key(b);
    for (;;) {
        stream_t* first = a;
        stream_t* second = b;
        if (merge_compare(&a->line, &b->line, 0, flags) >= 0) first = b, second = a;
        out->ops.put_line(out, &first->line);
        // When one side ends, the other still holds a current line that lost the last comparison
        // and is not written yet. It goes out before the next fetch replaces it. Keys are still
        // built for the rest, as an output with -u needs them.
        if (first->ops.eos(first)) {
            out->ops.put_line(out, &second->line);
            while (!second->ops.eos(second)) {
                second->ops.fetch(second);
                build_key(second);
                out->ops.put_line(out, &second->line);
            }
            break;
        }
        first->ops.fetch(first);
        build_key(first);
    }
    finish_input(a);
    finish_input(b);
    out->ops.flush(out);
}

// ---- the heap of streams, 1-based; each entry caches the first eight bytes of its
// stream's key, so that most comparisons need no memory beyond the heap.

struct heap_entry {
    uint64_t word;
    stream_t* s;
};

// Slots 1 to count are in use and slot 0 is idle; the children of slot i are 2i and 2i + 1, and no
// parent is greater than its child. flags is handed to each full comparison.
struct heap_t {
    heap_entry* item;
    size_t count;
    int flags;
};

// When set, the line's text serves as its key, so key_word reads text and length in place of key
// and key_length.
bool keys_are_lines;

// Packs the first bytes so that comparing two numbers orders them as comparing the bytes would,
// with short keys padded by zeros. For "ab" the loop gives 0x6162, and the shift by 8 * (8 - 2) =
// 48 gives 0x6162000000000000. An empty key returns 0 apart, since a shift by 64 is undefined.
inline uint64_t key_word(const stream_t* s) {
    const line_rec_t& l = s->line;
    const unsigned char* p;
    int64_t avail;
    if (keys_are_lines) {
        p = reinterpret_cast<const unsigned char*>(l.text);
        avail = l.length;
    } else {
        p = reinterpret_cast<const unsigned char*>(l.key);
        avail = l.key_length;
    }
    if (avail >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        return __builtin_bswap64(w);
    }
    uint64_t w = 0;
    for (int64_t i = 0; i < avail; i++) w = w << 8 | p[i];
    return avail > 0 ? w << (8 * (8 - avail)) : 0;
}

// Different words settle the order without touching the lines. Equal words leave it to the full
// comparison, which gets 8 as the number of leading bytes already compared, where merge_two,
// having no words, passes 0.
inline bool greater(const heap_t& h, const heap_entry& x, const heap_entry& y) {
    if (x.word != y.word) return x.word > y.word;
    return merge_compare(&x.s->line, &y.s->line, 8, h.flags) > 0;
}

// Moves greater parents down into the free slot until e fits, rather than swapping at each level.
// The caller must have room for one more entry.
void heap_push(heap_t& h, stream_t* s) {
    heap_entry e{key_word(s), s};
    size_t i = ++h.count;
    while (i > 1 && greater(h, h.item[i / 2], e)) {
        h.item[i] = h.item[i / 2];
        i /= 2;
    }
    h.item[i] = e;
}

// Restores the heap after the entry at i changed.
void heap_sift_down(heap_t& h, size_t i) {
    // x is held aside while smaller children move up into the gap. Entries only travel downwards
    // here, so the changed entry may be greater than before but must not be smaller than its
    // parent.
    heap_entry x = h.item[i];
    for (;;) {
        size_t child = 2 * i;
        if (child > h.count) break;
        // Picks the smaller child; the test against count keeps the right one from being read when
        // only the left exists.
        if (child < h.count && greater(h, h.item[child], h.item[child + 1])) child++;
        if (!greater(h, x, h.item[child])) break;
        h.item[i] = h.item[child];
        i = child;
    }
    h.item[i] = x;
}

// With one entry left, it is copied onto itself and count drops to 0, so there is nothing to sift.
void heap_pop(heap_t& h) {
    h.item[1] = h.item[h.count--];
    if (h.count > 0) heap_sift_down(h, 1);
}

// Whether every input of the heap is mapped and the output takes lines as they are, or
// drops those equal to the line before (-u; with whole-line keys, equal means the same).
bool mapped_lines_merge(const heap_t& h, const stream_t* out, const sort_t* settings) {
    // The mapped merge compares raw bytes and writes lines itself, so any stream or output that
    // needs its own fetch, collated form or put_line rules it out.
    if (!keys_are_lines || !settings->single_byte) return false;
    if (out->ops.put_line != stream_stdio_put_line &&
        out->ops.put_line != stream_stdio_put_line_unique)
        return false;
    for (size_t i = 1; i <= h.count; i++) {
        const stream_t* s = h.item[i].s;
        if (!(s->flags & STREAM_MMAP) || s->ops.fetch != stream_mmap_fetch) return false;
        if (s->line.collated != nullptr) return false;
    }
    return true;
}

// Two mapped inputs of whole lines, merged as many are; equal lines are the same bytes,
// so their order does not show.
void merge_two_mapped(stream_t* a, stream_t* b, stream_t* out) {
    stream_t* streams[2];
    size_t count = 0;
    for (stream_t* s : {a, b})
        if (s->ops.prime(s) == PRIME_LINE) streams[count++] = s;
    if (count > 0) {
        bool unique = out->ops.put_line == stream_stdio_put_line_unique;
        // Workers write at fixed places in the file, which needs a known position and no bytes
        // still waiting in the buffer. They do not drop duplicates, so -u keeps to one thread.
        off_t base = !unique && output_buffer.fill == 0 ? positioned_output(out->fd) : -1;
        // The parallel merge refuses before it has written anything, so the one-thread merge can
        // start from the same streams.
        if (base < 0 || !merge_mapped_lines_in_parallel(streams, count, out, base))
            merge_mapped_lines(streams, count, out, unique);
    }
    finish_input(a);
    finish_input(b);
    out->ops.flush(out);
}

// Each pass opens as many streams as it can. If all open, they are merged into the output and the
// loop ends; otherwise the group goes into a temporary on the same chain and another pass follows.
// With ten runs and room for six, x is run 7 and l is run 6: runs 1 to 5 are merged, and the next
// pass starts with run 6, still open, and opens from run 7 on.
void merge_many(sort_t* settings, stream_t* chain, int count, stream_t* out, int flags) {
    heap_t heap;
    heap.item =
        static_cast<heap_entry*>(safe_realloc(nullptr, (size_t(count) + 2) * sizeof(heap_entry)));
    heap.count = 0;
    heap.flags = flags;
    stream_t* g = chain;
    stream_t* c = chain;
    // The array holds one entry more than heap_capacity; the growth step below keeps to that too.
    size_t heap_capacity = size_t(count) + 1;
    for (;;) {
        // One descriptor is kept back while the inputs are opened, so that the pass can still open
        // its own output once it is released.
        hold_file_descriptor();
        stream_t* x = nullptr;
        for (stream_t* s = c; s != nullptr; s = s->next) {
            if (!(s->flags & STREAM_OPEN) && stream_open_for_read(settings, s) < 0) {
                x = s;
                break;
            }
            read_mode(s);
        }
        release_file_descriptor();
        stream_t* pass_out;
        stream_t* group_end;  // first stream after the group
        stream_t* temp = nullptr;
        if (x == nullptr) {
            if (merge_open_output(out, settings) < 0) die_descriptors();
            pass_out = out;
            group_end = nullptr;
        } else {
            // The last stream that opened stays out of the group and begins the next one. A group
            // of two therefore needs three open streams, which is what the test below demands.
            stream_t* l = x->previous;
            temp = stream_push_to_temporary(&chain, nullptr, 2 | (settings->single_byte ? 0 : 4));
            // A pass must merge at least two runs, or it makes no progress.
            if (temp == nullptr || x == g || l == g || g->next == l) die_descriptors();
            pass_out = temp;
            group_end = l;
        }
        // Counted anew in each pass, because temporaries lengthen the chain and a later group may
        // exceed the first count.
        size_t members = 0;
        for (stream_t* s = g; s != group_end; s = s->next) members++;
        if (members + 1 > heap_capacity) {
            heap_capacity = members + 1;
            heap.item = static_cast<heap_entry*>(
                safe_realloc(heap.item, (heap_capacity + 1) * sizeof(heap_entry)));
        }
        heap.count = 0;
        for (stream_t* s = g; s != group_end; s = s->next) {
            if ((s->flags & STREAM_ARRAY) || !(s->flags & STREAM_EOS)) {
                if (s->ops.prime(s) != PRIME_LINE) {
                    if (s->flags & STREAM_EOS) continue;  // an empty input has no line
                    die(_("internal file state corrupted\n"));
                }
                give_key_buffer(s);
                build_key(s);
                heap_push(heap, s);
            }
        }
        if (heap.count > 0 && mapped_lines_merge(heap, pass_out, settings)) {
            auto** streams =
                static_cast<stream_t**>(safe_realloc(nullptr, heap.count * sizeof(stream_t*)));
            // The heap's order is not sorted order, but that does no harm: equal lines are the
            // same bytes here.
            for (size_t i = 0; i < heap.count; i++) streams[i] = heap.item[i + 1].s;
            bool unique = pass_out->ops.put_line == stream_stdio_put_line_unique;
            off_t base = !unique && pass_out == out && output_buffer.fill == 0
                             ? positioned_output(pass_out->fd)
                             : -1;
            if (base < 0 || !merge_mapped_lines_in_parallel(streams, heap.count, pass_out, base))
                merge_mapped_lines(streams, heap.count, pass_out, unique);
            safe_free(streams);
            // The lines are all written, so the loop below must find the heap empty.
            heap.count = 0;
        }
        while (heap.count > 0) {
            stream_t* s = heap.item[1].s;
            // The line is written before the fetch, which replaces the stream's current line.
            pass_out->ops.put_line(pass_out, &s->line);
            if (s->ops.eos(s)) {
                heap_pop(heap);
                continue;
            }
            s->ops.fetch(s);
            build_key(s);
            if (s->line.length < 0) {
                heap_pop(heap);
                continue;
            }
            // The next line of a sorted run does not come before the last one, so the top entry is
            // changed in place and sifted down once, cheaper than a pop and a push.
            heap.item[1].word = key_word(s);
            heap_sift_down(heap, 1);
        }
        // Goes over the whole group, including inputs that were empty and never entered the heap,
        // which also frees descriptors for the next pass.
        for (stream_t* s = g; s != group_end; s = s->next) finish_input(s);
        pass_out->ops.flush(pass_out);
        if (pass_out == out) break;
        temp->ops.close(temp);
        stream_stat_chain(temp);
        // Streams from g up to c are open already; the next pass opens only from c on.
        g = group_end;
        c = x;
    }
    safe_free(heap.item);
}

}  // namespace

void merge(sort_t* settings) {
    stream_t* chain = settings->merge_only ? settings->inputs : settings->temporaries;
    if (!settings->merge_only) stream_stat_chain(settings->temporaries);
    // With -m no internal sort has run to set this share, so it is set here to an eighth of the
    // budget: 800 MB would give the workers 100 MB.
    if (settings->merge_only && worker_count() > 1)
        set_worker_scratch(available_memory(settings->memory_size) / 8);
    int flags = 0;
    if (settings->global_options & FIELD_REVERSE) flags |= COLL_REVERSE;
    if (settings->plain || settings->line_in_key) flags |= COLL_KEYS_ONLY;
    // The address of the head in the settings is used, not the local copy, so the clean-up sees
    // the chain as it stands at that moment.
    stream_t** head = settings->merge_only ? &settings->inputs : &settings->temporaries;
    set_cleanup_chain(head);
    int count = stream_count_chain(chain);
    conversion = settings->line_conversion;
    merge_keys = settings->keys;
    merge_separator = separator_arg(settings);
    keys_are_lines = settings->key_is_line;
    if (settings->key_is_line)
        merge_compare = collated_line;
    else
        merge_compare = settings->single_byte ? collated : collated_wide;
    stream_t out;
    stream_clear(&out);
    if (count == 1) {
        if (!(chain->flags & STREAM_OPEN) && stream_open_for_read(settings, chain) < 0)
            die_descriptors();
        if (merge_open_output(&out, settings) < 0) die_descriptors();
        merge_copy_one(chain, &out);
    } else if (count == 2) {
        stream_t* a = chain;
        stream_t* b = chain->next;
        if (!(a->flags & STREAM_OPEN) && stream_open_for_read(settings, a) < 0) die_descriptors();
        if (!(b->flags & STREAM_OPEN) && stream_open_for_read(settings, b) < 0) die_descriptors();
        if (merge_open_output(&out, settings) < 0) die_descriptors();
        // Both inputs must be mapped and the line must be its own key; one input of another kind
        // sends the pair to merge_two.
        bool mapped = (a->flags & STREAM_MMAP) && (b->flags & STREAM_MMAP);
        if (mapped && settings->key_is_line)
            merge_two_mapped(a, b, &out);
        else
            merge_two(a, b, &out, flags);
    } else {
        // A chain of no streams comes here too: no open fails, the heap stays empty, and the
        // output is opened and left without lines.
        merge_many(settings, chain, count, &out, flags);
        chain = *head;
    }
    // The output is closed before its guard copy and the temporaries are removed, so both last
    // until the result is complete.
    if (out.ops.close != nullptr && (out.flags & STREAM_OPEN)) out.ops.close(&out);
    remove_output_guard(settings);
    stream_unlink_temporaries(*head);
}
