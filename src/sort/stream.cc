// Stream records: construction, kinds and flags, chains, sizing and opening inputs.
#include "sort/stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/handle/unique_fd.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/utf8_stream.h"

// Clearing has to come before stream_set, which merges into the existing flags and would otherwise
// build on whatever the raw allocation held. With flags of 0 the stream has no kind and an empty
// ops table until a later stream_set gives it one.
stream_t* stream_new(uint32_t flags) {
    auto* s = static_cast<stream_t*>(safe_realloc(nullptr, sizeof(stream_t)));
    stream_clear(s);
    stream_set(s, flags);
    return s;
}

void stream_clear(stream_t* s) {
    memset(static_cast<void*>(s), 0, sizeof *s);
    // Zero is a valid descriptor, so the memset alone would make an unopened stream look as if it
    // held one.
    s->fd = -1;
}

// The kind is replaced while the other flags accumulate. A v without kind bits leaves the kind and
// its ops table alone.
void stream_set(stream_t* s, uint32_t v) {
    uint32_t kind = v & STREAM_KIND_MASK;
    if (kind != 0) {
        switch (kind) {
            case STREAM_ARRAY:
                s->ops = stream_array_ops;
                break;
            case STREAM_MMAP:
                s->ops = stream_mmap_ops;
                s->width = 1;
                break;
            case STREAM_STDIO:
                s->ops = stream_stdio_ops;
                s->width = 1;
                break;
            case STREAM_WIDE:
                s->ops = stream_wide_ops;
                s->width = 4;
                break;
            default:
                die(_("INTERNAL: stream of type %d seen\n"), int(v));
        }
        s->flags = (s->flags & ~STREAM_KIND_MASK) | kind;
    }
    s->flags |= v & ~STREAM_KIND_MASK;
    // These tests read the merged flags, not v. Choosing a kind has just reset the ops table, so a
    // STREAM_UNIQUE or STREAM_OVERWRITE set in an earlier call must be patched in again here.
    if (s->flags & STREAM_UNIQUE) {
        if (s->flags & STREAM_STDIO) s->ops.put_line = stream_stdio_put_line_unique;
        if (s->flags & STREAM_WIDE) s->ops.put_line = stream_wide_put_line_unique;
    }
    if (s->flags & STREAM_OVERWRITE) {
        if (s->flags & STREAM_STDIO) s->ops.fetch = stream_stdio_fetch_overwrite;
        if (s->flags & STREAM_WIDE) s->ops.fetch = stream_wide_fetch_overwrite;
    }
}

void stream_unset(stream_t* s, uint32_t v) {
    // Kind bits in v are ignored, so a stream can change kind but not lose it. The ops table is
    // not touched.
    s->flags &= ~(v & ~STREAM_KIND_MASK);
}

void stream_add_file_to_chain(sort_t* settings, const char* path) {
    stream_t* s = stream_new(0);
    s->path = strdup(path);
    if (s->path == nullptr) die(_("unable to reallocate buffer"));
    s->fd = -1;
    stream_push_to_chain(&settings->inputs, s);
}

void stream_push_to_chain(stream_t** head, stream_t* s) {
    // Whatever followed s is cut off: this appends one stream, not a chain.
    s->next = nullptr;
    if (*head == nullptr) {
        s->previous = nullptr;
        *head = s;
        return;
    }
    stream_t* last = *head;
    while (last->next != nullptr) last = last->next;
    s->previous = last;
    last->next = s;
}

int stream_count_chain(stream_t* chain) {
    int n = 0;
    for (; chain != nullptr; chain = chain->next) n++;
    return n;
}

void stream_stat_chain(stream_t* chain) {
    for (stream_t* s = chain; s != nullptr; s = s->next) {
        // Skipped streams keep the size they had, which is 0 after stream_clear.
        // stream_open_for_read maps a file only when size is above 0, so this pass must run first
        // for mapping to happen.
        if (s->flags & (STREAM_STD | STREAM_ARRAY)) continue;
        struct stat st;
        if (stat(s->path, &st) != 0) die(_("can't stat %s"), s->path);
        s->inode = st.st_ino;
        s->device = st.st_dev;
        s->size = st.st_size;
    }
}

void stream_close_all_previous(stream_t* s) {
    for (stream_t* p = s->previous; p != nullptr; p = p->previous) {
        // The ops are called without a null check, so each stream before s must already have a
        // kind. s itself and those after it stay open.
        p->ops.free(p);
        if (p->ops.is_closable(p)) p->ops.close(p);
    }
}

void stream_unlink_temporaries(stream_t* chain) {
    for (stream_t* s = chain; s != nullptr; s = s->next) {
        if (!(s->flags & STREAM_TEMPORARY)) continue;
        s->ops.free(s);
        if (s->ops.is_closable(s)) s->ops.close(s);
        if (s->ops.unlink != nullptr && !(s->flags & STREAM_ARRAY)) s->ops.unlink(s);
        s->flags &= ~STREAM_TEMPORARY;  // removed: the exit clean-up leaves the name alone
    }
}

// Ownership changes hands both ways without copying. Pointers into either buffer are not adjusted.
void stream_swap_buffer(stream_t* s, char** buffer, size_t* length) {
    char* b = s->buffer;
    size_t l = s->buffer_length;
    s->buffer = *buffer;
    s->buffer_length = *length;
    *buffer = b;
    *length = l;
}

void stream_set_size(stream_t* s, size_t bytes) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (bytes == 0) {
        if (s->buffer != nullptr && s->buffer_length != 0) munmap(s->buffer, s->buffer_length);
        s->buffer = nullptr;
        s->buffer_length = 0;
        return;
    }
    // The result is always larger than bytes, even for an exact multiple: with 4096-byte pages,
    // 4095 gives 4096 but 4096 gives 8192.
    size_t length = (bytes + page) / page * page;
    // An unchanged length keeps the mapping and its contents; any other length discards them, as
    // nothing is copied across.
    if (length == s->buffer_length && s->buffer != nullptr) return;
    if (s->buffer != nullptr && s->buffer_length != 0) munmap(s->buffer, s->buffer_length);
    s->buffer = static_cast<char*>(
        xzmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE, 0));
    s->buffer_length = length;
    // Large areas fill page by page: huge pages take far fewer faults.
    if (length >= (8u << 20)) madvise(s->buffer, length, MADV_HUGEPAGE);
}

// Returns 1 once open, or -1 when the process or system is out of descriptors, which leaves the
// caller able to free some and retry. Other open failures end the program.
int stream_open_for_read(sort_t* settings, stream_t* s) {
    if (s->flags & STREAM_ARRAY) {
        stream_set(s, STREAM_OPEN);
        return 1;
    }
    uint32_t kind = settings->single_byte ? STREAM_STDIO : STREAM_WIDE;
    if (s->flags & STREAM_STD) {
        s->file = stdin;
        stream_set(s, kind | STREAM_OPEN);
        return 1;
    }
    // A zero-length mmap fails, and pipes typically report size 0, so those go through stdio. So
    // does a file whose mapping fails.
    if (settings->single_byte && s->size > 0) {
        handle::unique_fd fd(open(s->path, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            if (errno == EMFILE || errno == ENFILE) return -1;
            die(_("can't open %s"), s->path);
        }
        void* map = mmap(nullptr, size_t(s->size), PROT_READ, MAP_SHARED, fd.get(), 0);
        if (map != MAP_FAILED) {
            // The mapping outlives its descriptor: a mapped input holds none, however
            // long the records of a run point into it.
            s->fd = -1;
            s->buffer = static_cast<char*>(map);
            s->buffer_length = size_t(s->size);
            stream_set(s, STREAM_MMAP | STREAM_OPEN);
            // stream_set only adds flags, so one left from an earlier opening has to be dropped
            // explicitly.
            stream_unset(s, STREAM_PRIMED);
            return 1;
        }
    }
    FILE* f = fopen(s->path, "re");
    if (f == nullptr) {
        if (errno == EMFILE || errno == ENFILE) return -1;
        die(_("can't open %s"), s->path);
    }
    s->file = f;
    s->stdio_buffer = static_cast<char*>(malloc(16384));
    // setvbuf must precede any reading. If it or the malloc fails, the stream goes on with stdio's
    // own buffer.
    if (s->stdio_buffer != nullptr && setvbuf(f, s->stdio_buffer, _IOFBF, 16384) != 0) {
        free(s->stdio_buffer);
        s->stdio_buffer = nullptr;
    }
    stream_set(s, kind | STREAM_OPEN);
    stream_unset(s, STREAM_PRIMED);
    return 1;
}

void stream_release_file(stream_t* s) {
    if (!(s->flags & (STREAM_STDIO | STREAM_WIDE)) || (s->flags & (STREAM_STD | STREAM_OUTPUT)))
        return;
    // The file uses stdio_buffer until fclose returns, so the buffer is freed afterwards. Nulling
    // both makes a repeated call harmless.
    if (s->file != nullptr) fclose(s->file);
    s->file = nullptr;
    free(s->stdio_buffer);
    s->stdio_buffer = nullptr;
}

// The end-of-file flag rises only when a read fails, not when the last byte is taken. Reading one
// character ahead raises it at the end; otherwise the character is pushed back and the position is
// unchanged.
void trip_eof(FILE* f, bool wide) {
    if (feof_unlocked(f)) return;
    if (wide) {
        wint_t c = getwc_unlocked(f);
        if (c != WEOF) ungetwc(c, f);
    } else {
        const unsigned char *begin, *end;
        if (stdio_buffered(f, &begin, &end) && begin < end) return;  // a byte is buffered
        int c = getc_unlocked(f);
        if (c != EOF) ungetc(c, f);
    }
}
