// Opening the firmware-property device: real ioctls on a device, or the property store.
#include "platform/fwprop/fwprop.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fwprop/fwprop_store.h"
#include "platform/handle/unique_fd.h"
#include "platform/wholefile/whole_file.h"

namespace fwprop {

namespace {

// The firmware's own driver.
class char_device : public device {
  public:
    explicit char_device(handle::unique_fd fd) : fd_(std::move(fd)) {}
    int ioctl(unsigned long request, fwprop_req_t* req) override {
        return ::ioctl(fd_.get(), request, req) == 0 ? 0 : errno;
    }
    int close() override { return fd_.close() == 0 ? 0 : errno; }

  private:
    handle::unique_fd fd_;
};

// Kept form of a password: a crypt(3) hash, except for a cleared one.
int keep_password(const std::string& value, std::string& kept) {
    // Nothing but NULs, or nothing at all, counts as cleared and is kept byte for byte.
    if (value.find_first_not_of('\0') == std::string::npos) {
        kept = value;
        return 0;
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed in, the library draws the salt itself, and count 0 asks for the
    // default cost. The fallback to EIO keeps a failure from being answered as 0, which means
    // success.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return errno ? errno : EIO;
    // crypt_r needs its work area zeroed before first use.
    struct crypt_data data {};
    const char* h = crypt_r(value.c_str(), salt, &data);
    // A failure can come back as a string starting with '*' instead of null; keeping that would
    // store a password nothing matches.
    if (!h || h[0] == '*') return EIO;
    kept = h;
    return 0;
}

// The property store, held (locked) from open to close.
class store_device : public device {
  public:
    store_device(std::string path, bool writable, handle::unique_fd lock,
                 std::vector<variable> vars)
        : path_(std::move(path)),
          writable_(writable),
          lock_(std::move(lock)),
          vars_(std::move(vars)) {}

    int ioctl(unsigned long request, fwprop_req_t* req) override {
        if (!req) return EFAULT;
        switch (request) {
            case FWPROPGETOPT:
                return get(req);
            case FWPROPNXTOPT:
                return next(req);
            case FWPROPSETOPT:
                return set(req, false);
            case FWPROPSETOPT2:
                return set(req, true);
            default:
                return ENOTTY;
        }
    }
    int close() override { return lock_.close() == 0 ? 0 : errno; }

  private:
    // The NUL-terminated name at the start of the request's data, at most `room` bytes.
    static bool name_of(const fwprop_req_t* req, size_t room, std::string& name) {
        // The search stops at room, so a name without its NUL is refused and not read past the
        // limit. With room 0 nothing is found.
        const void* nul = std::memchr(req->oprom_array, '\0', room);
        if (!nul) return false;
        name.assign(req->oprom_array, static_cast<const char*>(nul));
        return true;
    }

    // The pointer leads into vars_, whose entries change in place but are not added or removed, so
    // set can hold it across the save.
    variable* find(const std::string& name) {
        for (variable& v : vars_)
            if (v.first == name) return &v;
        return nullptr;
    }

    int get(fwprop_req_t* req) {
        std::string name;
        if (!name_of(req, sizeof req->oprom_array, name)) return EINVAL;
        // The size offered concerns the value, so the name above is looked for in the whole array.
        // The cap keeps an oversized figure from carrying the copy past the record.
        size_t room = std::min<size_t>(req->oprom_size, sizeof req->oprom_array);
        const variable* v = find(name);
        if (!v) {
            req->oprom_size = 0;
            return 0;
        }
        if (v->second.size() > room) return EINVAL;
        std::memcpy(req->oprom_array, v->second.data(), v->second.size());
        // The NUL lies beyond the counted size: a 3-byte value answers size 3 with a NUL at index
        // 3. A value filling the array gets none, so callers must go by oprom_size.
        if (v->second.size() < sizeof req->oprom_array) req->oprom_array[v->second.size()] = '\0';
        req->oprom_size = static_cast<uint32_t>(v->second.size());
        return 0;
    }

    // The name in the record is the only cursor, so the device keeps no walk state. An empty name
    // starts at index 0, a known one continues after its place, and the end is an empty name with
    // size 0.
    int next(fwprop_req_t* req) {
        std::string name;
        size_t room = std::min<size_t>(req->oprom_size, FWPROP_MAXNAME);
        if (!name_of(req, FWPROP_MAXNAME, name)) return EINVAL;
        size_t i = 0;
        if (!name.empty()) {
            while (i < vars_.size() && vars_[i].first != name) ++i;
            if (i == vars_.size()) return EINVAL;
            ++i;
        }
        if (i == vars_.size()) {
            req->oprom_array[0] = '\0';
            req->oprom_size = 0;
            return 0;
        }
        const std::string& n = vars_[i].first;
        // The room must hold the NUL too, though the answered size leaves it out: "beta" needs 5
        // bytes and answers 4.
        if (n.size() + 1 > room) return EINVAL;
        std::memcpy(req->oprom_array, n.c_str(), n.size() + 1);
        req->oprom_size = static_cast<uint32_t>(n.size());
        return 0;
    }

    int set(fwprop_req_t* req, bool binary) {
        if (!writable_) return EBADF;
        size_t size = req->oprom_size;
        if (size > sizeof req->oprom_array) return EINVAL;
        std::string name;
        if (!name_of(req, size, name) || name.empty() || name.size() + 1 > FWPROP_MAXNAME)
            return EINVAL;
        std::string value(req->oprom_array + name.size() + 1, size - name.size() - 1);
        if (!binary && value.size() >= FWPROP_MAXVALUE) return EINVAL;
        if (value.size() > FWPROP_MAXVALUE) return EINVAL;  // more than a read could return
        variable* v = find(name);
        if (!v) return EINVAL;
        std::string kept = value;
        if (name == "security-password")
            if (int err = keep_password(value, kept)) return err;
        std::string old = std::move(v->second);
        v->second = std::move(kept);
        // The new file is locked before it takes the store's name, so that this open holds
        // the store without a gap from one change to the next.
        handle::unique_fd locked;
        if (int err = wholefile::replace_whole_locked(path_, store_format(vars_), 0600, locked)) {
            v->second = std::move(old);
            return err;
        }
        lock_ = std::move(locked);
        return 0;
    }

    std::string path_;
    bool writable_;
    handle::unique_fd lock_;
    std::vector<variable> vars_;
};

std::string directory_of(const char* path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
    std::string p = real ? real.get() : path;
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

// Whether `fd` is still the file that `path` names: a writer may have replaced it between
// our open and our lock.
bool still_named(int fd, const char* path) {
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::stat(path, &named) != 0) return false;
    return held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool regular_file(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int open_store(const char* path, int mode, std::unique_ptr<device>& out, std::string& detail) {
    bool writable = (mode & O_ACCMODE) != O_RDONLY;
    // A store replaced again and again between our open and our lock is busy.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The store's own permissions decide who may open it, as a device node's would.  A
        // FIFO put in its place meanwhile must not hang the open.
        handle::unique_fd fd(
            ::open(path, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) return errno;
        if (!regular_file(fd.get())) return ENODEV;
        if (writable) {
            // Every change replaces the store within its directory.
            std::string dir = directory_of(path);
            if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
                int err = errno;
                detail = dir + ": " + std::strerror(err);
                return err;
            }
        }
        if (::flock(fd.get(), (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? EAGAIN : errno;
        if (!still_named(fd.get(), path)) continue;
        std::string text;
        if (int err = wholefile::read_whole_fd(fd.get(), text)) return err;
        std::vector<variable> vars;
        if (int err = store_parse(text, vars, &detail)) return err;
        out = std::make_unique<store_device>(path, writable, std::move(fd), std::move(vars));
        return 0;
    }
    return EAGAIN;
}

}  // namespace

int fwprop_open(const char* path, int mode, std::unique_ptr<device>& out, std::string& detail) {
    detail.clear();
    bool device_node = std::strcmp(path, FWPROP_DEVICE) == 0;
    struct stat st;
    if (::stat(path, &st) != 0) return device_node && errno == ENOENT ? ENXIO : errno;
    if (S_ISCHR(st.st_mode)) {
        handle::unique_fd fd(::open(path, mode | O_CLOEXEC));
        if (!fd) return errno;
        out = std::make_unique<char_device>(std::move(fd));
        return 0;
    }
    if (S_ISREG(st.st_mode)) return open_store(path, mode, out, detail);
    if (device_node) return ENXIO;
    return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
}

}  // namespace fwprop
