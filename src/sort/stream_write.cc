// The writers: the shared 32768-byte output buffer, line output, unique output,
// and opening, flushing, closing and removing files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "sort/field.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/output_buffer.h"
#include "sort/stream_kinds.h"
#include "sort/tempfile.h"
#include "sort/utf8_stream.h"

// Turns lines into bytes and sends them out through one buffer per thread, shared by the output
// streams that thread writes. Lines are copied or encoded into it, and drain empties it to a
// descriptor or, when the thread has set a sink, at the sink's offset. The buffer does not record
// whose bytes it holds, so one output must be flushed or closed before the same thread writes
// another. The unique writers sit in front and drop a line that compares equal to the last one
// kept.
thread_local output_buffer_t output_buffer;
static thread_local output_sink_t* output_sink;

// Affects the calling thread only; null returns it to plain descriptors. Buffered bytes go
// wherever the next drain points, so flush before changing the sink. While one is set, the
// descriptor passed to cxwrite is ignored.
void set_output_sink(output_sink_t* sink) {
    output_sink = sink;
}

// Writes n bytes at the sink's place; a failure is noted there, never reported.
static void sink_write(output_sink_t* sink, const char* data, size_t n) {
    while (n > 0 && sink->error == 0) {
        ssize_t w = pwrite(sink->fd, data, n, sink->offset);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in; a zero error would let the loop
            // spin.
            sink->error = w == 0 ? EIO : errno;
            break;
        }
        data += w;
        n -= size_t(w);
        sink->offset += w;
    }
}

// Writes out the output buffer; 0 when it became empty.
static int drain(int fd) {
    // With a sink the result is 0 even after a failure, and the buffer is emptied all the same.
    // The sink's owner has to look at its error field.
    if (output_sink != nullptr) {
        sink_write(output_sink, output_buffer.data, output_buffer.fill);
        output_buffer.fill = 0;
        return 0;
    }
    size_t done = 0;
    while (done < output_buffer.fill) {
        ssize_t w = write(fd, output_buffer.data + done, output_buffer.fill - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;  // no progress: never spin
            // Keeps just the unwritten bytes, so that a later drain repeats nothing: with 100
            // bytes buffered and 60 written before the failure, 40 move to the front and fill
            // becomes 40.
            memmove(output_buffer.data, output_buffer.data + done, output_buffer.fill - done);
            output_buffer.fill -= done;
            return -1;
        }
        done += size_t(w);
    }
    output_buffer.fill = 0;
    return 0;
}

int cxwrite(int fd, const char* data, size_t n) {
    if (data == nullptr) return drain(fd);
    while (n > 0) {
        if (output_buffer.fill == 0 && n >= sizeof output_buffer.data && output_sink != nullptr) {
            sink_write(output_sink, data, n);
            return 0;
        }
        if (output_buffer.fill == 0 && n >= sizeof output_buffer.data) {
            // A long piece goes out directly: the result is the same bytes in order.
            ssize_t w = write(fd, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return -1;
            }
            data += w;
            n -= size_t(w);
            continue;
        }
        // With 32000 bytes buffered and 1000 to add, 768 fill the buffer, it is drained, and the
        // other 232 start it afresh. A buffer filled exactly by the last byte stays full; the next
        // call then takes 0 bytes and drains first.
        size_t take = sizeof output_buffer.data - output_buffer.fill;
        if (take > n) take = n;
        memcpy(output_buffer.data + output_buffer.fill, data, take);
        output_buffer.fill += take;
        data += take;
        n -= take;
        if (output_buffer.fill == sizeof output_buffer.data && n > 0 && drain(fd) < 0) return -1;
    }
    return 0;
}

// Multibyte conversion scratch of the wide writers, one per thread (workers write runs).
static thread_local char* mb_scratch;
static thread_local size_t mb_scratch_size;

static bool utf8_output;  // the locale's character set is UTF-8: encoded here

void stream_set_utf8_output(bool yes) {
    utf8_output = yes;
}

bool stream_utf8_output() {
    return utf8_output;
}

// Converts n wide characters (0 characters included) to multibyte form; the byte count.
static size_t to_multibyte(const wchar_t* text, size_t n) {
    // Sized for the worst case before converting: at 6 bytes a character, 100 characters need 601
    // bytes, and the scratch gets its minimum of 1024. It is reused, so a result lasts only until
    // the thread's next conversion.
    size_t need = n * (MB_CUR_MAX > 6 ? MB_CUR_MAX : 6) + 1;
    if (need > mb_scratch_size) {
        mb_scratch_size = need < 1024 ? 1024 : need;
        mb_scratch = static_cast<char*>(safe_realloc(mb_scratch, mb_scratch_size));
    }
    if (utf8_output) return utf8_encode(text, n, mb_scratch);
    size_t out = 0, i = 0;
    mbstate_t st;
    memset(&st, 0, sizeof st);
    while (i < n) {
        const wchar_t* seg = text + i;
        // wcsnrtombs stops at a 0 character, so the text is converted in pieces between them and
        // each 0 is written by hand. For a, b, 0, c the pieces are ab and c.
        const wchar_t* nul = wmemchr(seg, 0, n - i);
        size_t seg_len = nul ? size_t(nul - seg) : n - i;
        const wchar_t* src = seg;
        size_t r =
            seg_len ? wcsnrtombs(mb_scratch + out, &src, seg_len, mb_scratch_size - out, &st) : 0;
        if (r == size_t(-1)) {
            // A character without a multibyte form: what converted stays, the rest follows.
            size_t done = size_t(src - seg);
            // The failed call gave no byte count, so the part before the bad character is
            // converted again to get one. If the third of four characters is bad, done is 2, a
            // question mark follows, and i moves on by 3 to the fourth.
            size_t k = wcsnrtombs(mb_scratch + out, &seg, done, mb_scratch_size - out, &st);
            out += (k == size_t(-1) ? 0 : k);
            mb_scratch[out++] = '?';
            memset(&st, 0, sizeof st);
            i += done + 1;
            continue;
        }
        out += r;
        i += seg_len;
        if (nul != nullptr) {
            mb_scratch[out++] = 0;
            i++;
        }
    }
    return out;
}

int wxwrite(int fd, const wchar_t* text, int64_t n) {
    // Tests the worst case, since the encoded size is not known yet: 5000 characters count as
    // 30000 bytes and need fill to be at most 2768. Longer text goes through the scratch buffer.
    if (utf8_output && output_buffer.fill + 6 * size_t(n) <= sizeof output_buffer.data) {
        // Encoded straight into the output buffer: the same bytes, one copy fewer.
        output_buffer.fill += utf8_encode(text, size_t(n), output_buffer.data + output_buffer.fill);
        return 0;
    }
    size_t bytes = to_multibyte(text, size_t(n));
    return cxwrite(fd, mb_scratch, bytes);
}

[[noreturn]] static void die_write(const stream_t* s) {
    die(_("can't write %s"), s->path);
}

void stream_stdio_send_eol(stream_t* s) {
    if (cxwrite(s->fd, "\n", 1) < 0) die_write(s);
}

void stream_stdio_put_line(stream_t* s, line_rec_t* line) {
    if (line->length >= 0) {
        size_t n = size_t(line->length);
        if (output_buffer.fill + n + 1 <= sizeof output_buffer.data) {
            // The common case: the line and its newline fit the buffer as it is.
            memcpy(output_buffer.data + output_buffer.fill, line->text, n);
            output_buffer.fill += n;
            output_buffer.data[output_buffer.fill++] = '\n';
        } else {
            if (cxwrite(s->fd, line->text, n) < 0) die_write(s);
            stream_stdio_send_eol(s);
        }
    }
    if (line->collated != nullptr) release_collated(line);
}

void stream_wide_send_eol(stream_t* s) {
    static const wchar_t nl[1] = {L'\n'};
    if (wxwrite(s->fd, nl, 1) < 0) die_write(s);
}

void stream_wide_put_line(stream_t* s, line_rec_t* line) {
    if (line->length >= 0) {
        if (wxwrite(s->fd, reinterpret_cast<const wchar_t*>(line->text), line->length) < 0)
            die_write(s);
        stream_wide_send_eol(s);
    }
    release_collated(line);
}

// The last line written by the unique writers: its key, and its text when the
// line is its own key.
static collate_t unique_compare = collated;
static line_rec_t last_line;
static char* last_key;
static size_t last_key_size;
static char* last_text;
static size_t last_text_size;
// While false, the next line is written without a comparison.
static bool have_last;

// Set this before an output begins: keep_last stores either the text or the key according to it,
// so a change midway would compare against the wrong one.
void stream_set_unique_compare(collate_t compare) {
    unique_compare = compare;
}
void stream_reset_unique() {
    have_last = false;
}

// Copies what the next comparison needs, as the line's own buffer may be overwritten by the next
// fetch. Buffers grow to twice the need: a 10-byte key of width 1 needs 11 and gets 22.
static void keep_last(const line_rec_t* line, size_t width) {
    if (unique_compare == collated_line) {
        size_t n = size_t(line->length) + 1;
        if (n > last_text_size) {
            last_text_size = n * 2;
            last_text = static_cast<char*>(safe_realloc(last_text, last_text_size));
        }
        memcpy(last_text, line->text, n - 1);
        last_line.text = last_text;
        last_line.length = line->length;
        last_line.key_length = line->key_length;
    } else {
        // Anything the comparison attached to last_line belongs to the old key, so it goes before
        // the key is replaced.
        release_collated(&last_line);
        size_t n = size_t(line->key_length) + width;
        if (n > last_key_size) {
            last_key_size = n * 2;
            last_key = static_cast<char*>(safe_realloc(last_key, last_key_size));
        }
        memcpy(last_key, line->key, size_t(line->key_length));
        memset(last_key + line->key_length, 0, width);
        last_line.key = last_key;
        last_line.key_length = line->key_length;
        last_line.key_capacity = int64_t(last_key_size);
        if (field_key_truncated(line)) {
            // Keys that agree are told apart by the lines' transforms: keep the text.
            size_t bytes = (size_t(line->length) + 1) * sizeof(wchar_t);
            if (bytes > last_text_size) {
                last_text_size = bytes * 2;
                last_text = static_cast<char*>(safe_realloc(last_text, last_text_size));
            }
            memcpy(last_text, line->text, bytes);
            last_line.text = last_text;
            last_line.length = line->length;
        }
    }
    have_last = true;
}

// Compares only with the last line written, so equal lines must arrive together, as sorted input
// does. The first of them is written and the rest are dropped: a, a, b, a gives a, b, a.
void stream_stdio_put_line_unique(stream_t* s, line_rec_t* line) {
    if (line->length < 0) return;
    if (have_last && unique_compare(&last_line, line, 0, COLL_KEYS_ONLY) == 0) {
        release_collated(line);
        return;
    }
    keep_last(line, 1);
    stream_stdio_put_line(s, line);
}

void stream_wide_put_line_unique(stream_t* s, line_rec_t* line) {
    if (line->length < 0) return;
    if (have_last && unique_compare(&last_line, line, 0, COLL_KEYS_ONLY) == 0) {
        release_collated(line);
        return;
    }
    // The 4 zero bytes after the key make one wide 0 character.
    keep_last(line, 4);
    stream_wide_put_line(s, line);
}

void stream_stdio_flush(stream_t* s) {
    if (cxwrite(s->fd, nullptr, 0) < 0) die_write(s);
}

// Returns 1 when open, or -1 when no temporary could be opened or descriptors ran out, which
// leaves the caller to decide; another failure on a named file ends the program.
int stream_stdio_open_for_write(stream_t* s) {
    if (s->flags & STREAM_STD) {
        s->fd = STDOUT_FILENO;
    } else if (s->flags & STREAM_TEMPORARY) {
        int fd = open_temporary(&s->path);
        if (fd < 0) return -1;
        s->fd = fd;
    } else {
        note_output_opening(true);
        // O_TRUNC empties an existing file at once, so an input with the same path must have been
        // read by now.
        int fd = open(s->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            note_output_opening(false);
            if (errno == EMFILE || errno == ENFILE) return -1;
            die(_("can't open %s"), s->path);
        }
        s->fd = fd;
    }
    s->flags |= STREAM_OPEN | STREAM_OUTPUT;
    return 1;
}

int stream_stdio_close(stream_t* s) {
    if (s->flags & STREAM_OUTPUT) {
        // The buffered bytes must leave while the descriptor is still open. Its close is checked
        // too, since some write errors show only then.
        if (cxwrite(s->fd, nullptr, 0) < 0) die_write(s);
        if (s->fd >= 0 && close(s->fd) != 0 && errno != EINTR) die_write(s);
        s->fd = -1;
    } else {
        if (s->file != nullptr && !(s->flags & STREAM_STD)) fclose(s->file);
        if (!(s->flags & STREAM_STD)) s->file = nullptr;
        free(s->stdio_buffer);
        s->stdio_buffer = nullptr;
    }
    s->flags &= ~(STREAM_OPEN | STREAM_PRIMED | STREAM_OUTPUT);
    return 1;
}

// Standard streams have no file of their own to remove. The result of unlink is ignored, so a file
// already gone is no error.
void stream_stdio_unlink(stream_t* s) {
    if (!(s->flags & STREAM_STD)) unlink(s->path);
}
