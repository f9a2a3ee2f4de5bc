// The copy of a resident run to a file with all workers: each formats pieces of the
// sorted lines, which go into a regular file each at its place, elsewhere in order.
#include "sort/parallel_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "sort/field.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/output_buffer.h"
#include "sort/parallel.h"
#include "sort/stream_kinds.h"
#include "sort/utf8_stream.h"

namespace {

// Lines of the resident run formatted per piece by one worker, at most.
constexpr size_t COPY_PIECE_LINES = 16384;

// A worker's formatted piece: memory that only the bytes written to it make resident.
struct piece_bytes {
    std::unique_ptr<char[]> area;
    size_t size = 0;
    char* data() { return area.get(); }
};

// Lines to a piece, so that `buffers` pieces of the run's lines stay within the workers'
// share of the budget (their size told by lines sampled evenly, wide ones as UTF-8 of up
// to three bytes a character).
size_t lines_per_piece(line_rec_t** records, size_t n, bool wide, size_t buffers) {
    size_t sampled = 0, bytes = 0;
    for (size_t i = 0; i < n; i += n / 256 + 1, sampled++)
        bytes += size_t(records[i]->length) * (wide ? 3 : 1) + 1;
    size_t each = sampled > 0 ? bytes / sampled + 1 : 1;
    size_t lines = size_t(worker_scratch() / (each * buffers));
    return std::clamp<size_t>(lines, 1024, wide ? COPY_PIECE_LINES / 4 : COPY_PIECE_LINES);
}

// Puts the lines [from, to) of the table and their newlines into bytes: wide lines
// encoded as UTF-8.
void format_lines(line_rec_t** records, size_t from, size_t to, bool wide, piece_bytes& bytes,
                  size_t* fill) {
    size_t need = 0;
    for (size_t i = from; i < to; i++) need += size_t(records[i]->length) * (wide ? 6 : 1) + 1;
    if (bytes.size < need) {
        bytes.area.reset(new char[need]);
        bytes.size = need;
    }
    char* d = bytes.data();
    for (size_t i = from; i < to; i++) {
        if (i + 8 < to) __builtin_prefetch(records[i + 8]->text);
        line_rec_t* r = records[i];
        if (wide) {
            d += utf8_encode(reinterpret_cast<const wchar_t*>(r->text), size_t(r->length), d);
        } else {
            memcpy(d, r->text, size_t(r->length));
            d += r->length;
        }
        *d++ = '\n';
        if (r->collated != nullptr) release_collated(r);
    }
    *fill = size_t(d - bytes.data());
}

// Each worker formats pieces w, w + workers, ... and writes each at its place in the file
// as soon as the pieces before it are formatted and so the place is known. 0, or the
// errno of the first write that failed.
int write_pieces_in_place(line_rec_t** records, size_t n, bool wide, int fd, off_t base,
                          unsigned workers) {
    const size_t piece_lines = lines_per_piece(records, n, wide, workers);
    size_t pieces = (n + piece_lines - 1) / piece_lines;
    std::vector<int64_t> size(pieces, -1);
    std::vector<int64_t> offset(pieces + 1, 0);
    size_t known = 0;  // offset[0 .. known] are known
    std::mutex lock;
    std::condition_variable advanced;
    std::atomic<int> failure{0};
    run_workers(workers, [&](unsigned w) {
        piece_bytes bytes;
        for (size_t k = w; k < pieces && failure.load() == 0; k += workers) {
            size_t fill = 0;
            format_lines(records, k * piece_lines, std::min(n, (k + 1) * piece_lines), wide, bytes,
                         &fill);
            int64_t at;
            {
                std::unique_lock<std::mutex> hold(lock);
                size[k] = int64_t(fill);
                while (known < pieces && size[known] >= 0) {
                    offset[known + 1] = offset[known] + size[known];
                    known++;
                }
                advanced.notify_all();
                advanced.wait(hold, [&] { return known >= k; });
                at = offset[k];
            }
            for (size_t done = 0; done < fill;) {
                ssize_t r = pwrite(fd, bytes.data() + done, fill - done, base + at + off_t(done));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    int none = 0;
                    failure.compare_exchange_strong(none, r == 0 ? EIO : errno);
                    break;
                }
                done += size_t(r);
            }
        }
        // A worker that stops early still lets the others find their places.
        std::unique_lock<std::mutex> hold(lock);
        for (size_t k = w; k < pieces; k += workers)
            if (size[k] < 0) size[k] = 0;
        while (known < pieces && size[known] >= 0) {
            offset[known + 1] = offset[known] + size[known];
            known++;
        }
        advanced.notify_all();
    });
    if (failure.load() != 0) return failure.load();
    if (lseek(fd, base + offset[pieces], SEEK_SET) < 0) return errno;
    return 0;
}

}  // namespace

off_t positioned_output(int fd) {
    struct stat st;
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || (fl & O_APPEND) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return lseek(fd, 0, SEEK_CUR);
}

bool stream_copy_array_in_parallel(stream_t* in, stream_t* out) {
    unsigned workers = worker_count();
    size_t n = in->record_count;
    // Lines go out as they are, or wide ones encoded as UTF-8 (no state between them).
    bool wide = out->ops.put_line == stream_wide_put_line && stream_utf8_output();
    if (workers <= 1 || !(in->flags & STREAM_ARRAY) ||
        (out->ops.put_line != stream_stdio_put_line && !wide) || n < 4 * COPY_PIECE_LINES)
        return false;
    line_rec_t** records = in->records;
    // Positioned writes from many threads into a file being created contend for it: a run
    // for a temporary goes through one writer.
    off_t base = (out->flags & STREAM_TEMPORARY) ? -1 : positioned_output(out->fd);
    if (base >= 0 && output_buffer.fill == 0) {
        // Each piece waits for the sizes of those before: all must run at once.
        int failed = write_pieces_in_place(records, n, wide, out->fd, base,
                                           std::min(workers, workers_at_once()));
        if (failed != 0) {
            errno = failed;
            die(_("can't write %s"), out->path);
        }
        return true;
    }
    if (workers > 8) workers = 8;
    struct piece {
        piece_bytes bytes;
        size_t fill = 0;
    };
    std::vector<piece> sets[2] = {std::vector<piece>(workers), std::vector<piece>(workers)};
    const size_t piece_lines = lines_per_piece(records, n, wide, 2 * size_t(workers));
    size_t pieces = (n + piece_lines - 1) / piece_lines;
    auto format = [&](std::vector<piece>& set, size_t first, unsigned w) {
        piece& p = set[w];
        p.fill = 0;
        size_t k = first + w;
        if (k >= pieces) return;
        format_lines(records, k * piece_lines, std::min(n, (k + 1) * piece_lines), wide, p.bytes,
                     &p.fill);
    };
    auto write_set = [&](std::vector<piece>& set) {
        for (piece& p : set)
            if (p.fill > 0 && cxwrite(out->fd, p.bytes.data(), p.fill) < 0)
                die(_("can't write %s"), out->path);
    };
    run_workers(workers, [&](unsigned w) { format(sets[0], 0, w); });
    for (size_t first = 0; first < pieces; first += workers) {
        std::vector<piece>& done = sets[(first / workers) % 2];
        std::vector<piece>& next = sets[(first / workers + 1) % 2];
        size_t following = first + workers;
        if (following < pieces) {
            run_beside(
                workers, [&](unsigned w) { format(next, following, w); }, [&] { write_set(done); });
        } else {
            write_set(done);
        }
    }
    return true;
}
