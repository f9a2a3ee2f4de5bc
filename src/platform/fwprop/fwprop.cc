// Opening the firmware-property device: real ioctls on a device, or the property store.
#include "fwprop.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fwprop_store.h"
#include "unique_fd.h"
#include "whole_file.h"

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
        // Finding the NUL within size also keeps the subtraction below from wrapping. For "alpha",
        // NUL, "1" the size is 7 and the value length is 7 - 5 - 1 = 1.
        if (!name_of(req, size, name) || name.empty() || name.size() + 1 > FWPROP_MAXNAME)
            return EINVAL;
        std::string value(req->oprom_array + name.size() + 1, size - name.size() - 1);
        if (!binary && value.size() >= FWPROP_MAXVALUE) return EINVAL;
        variable* v = find(name);
        if (!v) return EINVAL;
        // Hashing comes before any change, so its failure leaves memory and file as they were.
        std::string kept = value;
        if (name == "security-password")
            if (int err = keep_password(value, kept)) return err;
        std::string old = std::move(v->second);
        v->second = std::move(kept);
        // The file is rewritten from vars_, so the new value has to be in place first. If saving
        // fails the old one goes back, and later reads still agree with the file.
        if (int err = wholefile::replace_whole(path_, store_format(vars_), 0600)) {
            v->second = std::move(old);
            return err;
        }
        return 0;
    }

    std::string path_;
    bool writable_;
    handle::unique_fd lock_;
    std::vector<variable> vars_;
};

int open_store(const char* path, int mode, std::unique_ptr<device>& out) {
    bool writable = (mode & O_ACCMODE) != O_RDONLY;
    // The lock is a separate file because a save renames a new file over the store; a lock on the
    // store itself would stay with the replaced file and not stop the next opener.
    std::string lock_path = std::string(path) + ".lock";
    handle::unique_fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return errno;
    if (::flock(lock.get(), (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    // The store's own permissions decide who may open it, as a device node's would.
    handle::unique_fd check(::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (!check) return errno;
    std::vector<variable> vars;
    // Read only once the lock is held, so a writer that takes the same lock cannot change the file
    // between this read and close.
    if (int err = store_read(path, vars)) return err;
    out = std::make_unique<store_device>(path, writable, std::move(lock), std::move(vars));
    return 0;
}

}  // namespace

int fwprop_open(const char* path, int mode, std::unique_ptr<device>& out) {
    struct stat st;
    if (::stat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ENXIO : errno;
    if (S_ISCHR(st.st_mode)) {
        handle::unique_fd fd(::open(path, mode | O_CLOEXEC));
        if (!fd) return errno;
        out = std::make_unique<char_device>(std::move(fd));
        return 0;
    }
    if (S_ISREG(st.st_mode)) return open_store(path, mode, out);
    return ENXIO;
}

}  // namespace fwprop
