// Whole-file reads and writes, and replacement through an exclusive temporary file.
#include "platform/wholefile/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace wholefile {

namespace {

// The file a replacement of `path` writes: `path` itself, or the file that a symbolic link
// there names.  Fails with the error of resolving it (ENOENT for a dangling link).
int replacement_target(const std::string& path, std::string& target, struct stat& st,
                       bool& exists) {
    struct stat lst;
    if (::lstat(path.c_str(), &lst) != 0) {
        if (errno != ENOENT) return errno;
        target = path;
        exists = false;
        return 0;
    }
    target = path;
    if (S_ISLNK(lst.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (!real) return errno;
        target = real.get();
        if (::stat(target.c_str(), &lst) != 0) return errno;
    }
    if (S_ISDIR(lst.st_mode)) return EISDIR;
    if (!S_ISREG(lst.st_mode)) return EINVAL;
    st = lst;
    exists = true;
    return 0;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates a fresh temporary beside `target`: its descriptor, or -1 with errno.
int create_temporary(const std::string& target, std::string& name) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // ".<name>.<12 random letters>", the name cut so that the whole fits in a file name.
    size_t slash = target.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string prefix = target.substr(0, base) + "." +
                         target.substr(base, std::min<size_t>(200, target.size() - base));
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[12];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            if (errno == EINTR) continue;
            return -1;
        }
        name = prefix + ".";
        for (unsigned char r : random) name += letters[r % (sizeof letters - 1)];
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

int replace(const std::string& path, const std::string& data, unsigned mode,
            handle::unique_fd* locked, std::string* failed) {
    std::string target;
    struct stat st {};
    bool exists = false;
    if (int err = replacement_target(path, target, st, exists)) {
        if (failed) *failed = path;
        return err;
    }
    std::string tmp;
    handle::unique_fd fd(create_temporary(target, tmp));
    if (!fd) {
        if (failed) *failed = directory_of(target);
        return errno;
    }
    int err = 0;
    // Owner first: a change of owner clears the set-ID bits that the mode may then set.
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
        // Kept only where we may: a user who may not give the file away keeps it.
    }
    if (::fchmod(fd.get(), exists ? (st.st_mode & 07777) : mode) != 0) err = errno;
    if (err == 0) err = write_whole(fd.get(), data);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err == 0 && locked && ::flock(fd.get(), LOCK_EX) != 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        if (failed) *failed = directory_of(target);
    } else if (err != 0 && failed) {
        *failed = tmp;
    }
    if (err != 0) {
        ::unlink(tmp.c_str());
        return err;
    }
    // The rename itself is made durable by syncing the directory; its failure leaves the
    // new contents in place all the same, so it is not reported.
    handle::unique_fd dir(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    if (locked) {
        *locked = std::move(fd);
        return 0;
    }
    if (fd.close() != 0) {
        if (failed) *failed = target;
        return errno;
    }
    return 0;
}

}  // namespace

int write_whole(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

int read_whole_fd(int fd, std::string& out) {
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.append(buf, static_cast<size_t>(n));
    }
}

int read_whole(const std::string& path, std::string& out) {
    handle::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    return read_whole_fd(fd.get(), out);
}

int replace_whole(const std::string& path, const std::string& data, unsigned mode,
                  std::string* failed) {
    return replace(path, data, mode, nullptr, failed);
}

int replace_whole_locked(const std::string& path, const std::string& data, unsigned mode,
                         handle::unique_fd& locked, std::string* failed) {
    return replace(path, data, mode, &locked, failed);
}

}  // namespace wholefile
