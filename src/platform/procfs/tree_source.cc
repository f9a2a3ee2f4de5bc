// The tree source: psinfo and lpsinfo records stored as binary files under a directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/procfs/procfs_source.h"

namespace procfs {
namespace {

// Serves process records from plain files, one subdirectory per process under dir_. list wraps the
// open directory in an entry_list, and an entry's name then goes to read_psinfo or read_lpsinfo,
// which both build the path and read through read_file. Nothing is cached, so each call opens the
// file anew and sees its present content.
class tree_source final : public source {
  public:
    explicit tree_source(std::string dir) : dir_(std::move(dir)) {}

    const std::string& dir() const override { return dir_; }

    bool list(entry_list& out, int& err) const override {
        DIR* d = ::opendir(dir_.c_str());
        if (!d) {
            err = errno;
            return false;
        }
        out = entry_list(d);
        return true;
    }

    record_status read_psinfo(std::string_view name, psinfo_t& out) override {
        size_t got = 0;
        record_status s = read_file(name, "/psinfo", &out, sizeof out, got);
        // A psinfo file shorter than the struct is an error, while bytes past the struct's size go
        // unread.
        if (s && got != sizeof out) return {EIO, false};
        return s;
    }

    record_status read_lpsinfo(std::string_view name, void* buf, size_t size,
                               size_t& got) override {
        return read_file(name, "/lpsinfo", buf, size, got);
    }

  private:
    record_status read_file(std::string_view name, const char* file, void* buf, size_t size,
                            size_t& got) const {
        got = 0;
        std::string path = dir_;
        path += '/';
        path += name;
        path += file;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The flag is true when the open fails; a read that fails later gives false.
        if (fd < 0) return {errno, true};
        ssize_t n;
        do n = ::read(fd, buf, size);
        while (n < 0 && errno == EINTR);
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        if (n < 0) return {err, false};
        got = static_cast<size_t>(n);
        return {};
    }

    std::string dir_;
};

}  // namespace

std::unique_ptr<source> open_tree_source(std::string dir) {
    return std::make_unique<tree_source>(std::move(dir));
}

}  // namespace procfs
