// Fuzz target: the merge of mapped whole-line inputs. The input is cut into up to eight
// files whose lines are sorted (the last line of a file may lack its newline); the merged
// output must be all their lines in order, each with a newline, and with -u (the first
// byte's top bit) without repeats.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/handle/unique_fd.h"
#include "sort/merge_lines.h"
#include "sort/stream_kinds.h"

namespace {

// A file in memory, named through /proc so that the input streams open and map it.
struct memory_file {
    handle::unique_fd fd;
    std::string path;
    explicit memory_file(const std::string& text) : fd(memfd_create("merge-fuzz", 0)) {
        if (!fd) abort();
        if (!text.empty() && write(fd.get(), text.data(), text.size()) != ssize_t(text.size()))
            abort();
        path = "/proc/self/fd/" + std::to_string(fd.get());
    }
    std::string contents() const {
        std::string s(size_t(lseek(fd.get(), 0, SEEK_END)), '\0');
        if (pread(fd.get(), s.data(), s.size(), 0) != ssize_t(s.size())) abort();
        return s;
    }
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        // The merge warns of each missing newline: its messages go elsewhere, while the
        // fuzzer's own reports keep the standard error they started with.
        if (FILE* null = fopen("/dev/null", "w")) stderr = null;
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    bool unique = (data[0] & 0x80) != 0;
    size_t count = 1 + data[0] % 8;
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Cut the body into count pieces of roughly equal size; each piece's lines sorted.
    std::vector<std::string> all;
    std::vector<memory_file*> files;
    sort_t settings{};
    settings.single_byte = true;
    settings.c_collation = true;
    std::vector<stream_t*> streams;
    for (size_t i = 0; i < count; i++) {
        std::string piece = body.substr(body.size() * i / count,
                                        body.size() * (i + 1) / count - body.size() * i / count);
        bool open_end = !piece.empty() && piece.back() != '\n';
        auto lines = split_lines(piece);
        std::sort(lines.begin(), lines.end());
        if (lines.empty() || (open_end && lines.back().empty())) continue;
        std::string text;
        for (const auto& l : lines) text += l + '\n';
        if (open_end) text.pop_back();
        all.insert(all.end(), lines.begin(), lines.end());
        auto* f = new memory_file(text);
        files.push_back(f);
        stream_t* s = stream_new(0);
        s->path = f->path.data();
        s->fd = -1;
        s->size = off_t(text.size());
        if (stream_open_for_read(&settings, s) < 0 || !(s->flags & STREAM_MMAP)) abort();
        if (s->ops.prime(s) != 0) abort();
        streams.push_back(s);
    }
    if (!streams.empty()) {
        memory_file out_file("");
        stream_t out;
        stream_clear(&out);
        stream_set(&out, STREAM_STDIO);
        out.fd = out_file.fd.get();
        out.path = out_file.path.data();
        merge_mapped_lines(streams.data(), streams.size(), &out, unique);
        if (cxwrite(out.fd, nullptr, 0) != 0) abort();

        std::sort(all.begin(), all.end());
        if (unique) all.erase(std::unique(all.begin(), all.end()), all.end());
        std::string expected;
        for (const auto& l : all) expected += l + '\n';
        if (out_file.contents() != expected) abort();
    }
    for (stream_t* s : streams) {
        if (!(s->flags & STREAM_EOS)) abort();
        s->ops.free(s);
        s->ops.close(s);
        free(s);
    }
    for (memory_file* f : files) delete f;
    return 0;
}
