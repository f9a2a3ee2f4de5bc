// The chain-file source: records read from a text file, new data written back to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/handle/unique_fd.h"
#include "platform/tallo/chain_file.h"
#include "platform/tallo/sources.h"

namespace tallo {
namespace {

bool read_whole(const std::string& path, std::string& text, std::string& err) {
    // Not blocking: a FIFO at the name must not hold the reader up before it is refused.
    handle::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = path + ": not a regular file";
        errno = EINVAL;
        return false;
    }
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

class chain_file_source : public source {
  public:
    explicit chain_file_source(std::string path) : path_(std::move(path)) {}

    bool list(std::vector<record_image>& out, std::string& err) override {
        std::string text;
        if (!read_whole(path_, text, err)) return false;
        if (parse_chain_file(text, out, err)) return true;
        err = path_ + ": " + err;
        errno = EINVAL;
        return false;
    }

    bool fetch(record_image& rec, std::string& err) override {
        std::vector<record_image> all;
        if (!list(all, err)) return false;
        for (auto& r : all) {
            if (!r.same_record(rec)) continue;
            rec = std::move(r);
            return true;
        }
        err = path_ + ": the record has gone";
        errno = ENXIO;
        return false;
    }

    bool store(const record_image& rec, std::string& err) override {
        std::string target;
        if (!writable_target(target, err)) return false;
        std::string text, updated;
        if (!read_whole(target, text, err)) return false;
        if (!replace_record_text(text, rec, updated, err)) {
            errno = err.rfind("line ", 0) == 0 ? EINVAL : ENXIO;
            err = path_ + ": " + err;
            return false;
        }
        return replace_file(target, updated, err);
    }

  private:
    // The file a rewrite must replace: the one the path names, through any symbolic
    // links, so that a link stays a link and the file it names gets the new data.  Only
    // a regular file is rewritten.
    bool writable_target(std::string& target, std::string& err) const {
        char* real = ::realpath(path_.c_str(), nullptr);
        if (!real) {
            err = path_ + ": " + std::strerror(errno);
            return false;
        }
        target = real;
        std::free(real);
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) {
            err = path_ + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            err = path_ + ": not a regular file";
            errno = EINVAL;
            return false;
        }
        return true;
    }

    // Writes the new text beside the file and renames it over the old one, keeping the
    // old file's permissions.
    bool replace_file(const std::string& target, const std::string& text, std::string& err) {
        struct stat st {};
        mode_t mode = 0644;
        if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
        std::string tmp = target + ".new." + std::to_string(::getpid());
        handle::unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd) {
            err = tmp + ": " + std::strerror(errno);
            return false;
        }
        (void)::fchmod(fd.get(), mode);  // the creation mode went through the umask
        bool ok = write_all(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close() == 0;
        int saved = errno;
        if (ok && ::rename(tmp.c_str(), target.c_str()) == 0) return true;
        if (ok) saved = errno;
        ::unlink(tmp.c_str());
        err = path_ + ": " + std::strerror(saved);
        errno = saved;
        return false;
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<source> make_chain_file_source(const std::string& path) {
    return std::make_unique<chain_file_source>(path);
}

}  // namespace tallo
