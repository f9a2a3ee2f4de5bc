// The dispatcher table store: a file of 8-byte entries, written whole and renamed.
#include "dptbl_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "unique_fd.h"

namespace priocntl_layer {

namespace {

constexpr const char* default_store = "/var/lib/vx7us/rt_dptbl";
constexpr size_t max_entries = 1000;

int write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Makes the directory that holds `path` (one level), root-writable only.
void make_parent(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    ::mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

std::string dptbl_store_path() {
    const char* env = std::getenv("RT_DPTBL_STORE");
    return env && *env ? env : default_store;
}

std::vector<rt_dpent_t> default_dptbl(long ticks_per_second) {
    static const int quantum_ms[6] = {1000, 800, 600, 400, 200, 100};
    std::vector<rt_dpent_t> t(60);
    for (int i = 0; i < 60; ++i) {
        t[i].rt_globpri = 100 + i;
        long q = (quantum_ms[i / 10] * ticks_per_second + 999) / 1000;
        t[i].rt_quantum = static_cast<int32_t>(q > 0 ? q : 1);
    }
    return t;
}

int dptbl_read(std::vector<rt_dpent_t>& out) {
    std::string path = dptbl_store_path();
    handle::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) return errno;
        long hz = ::sysconf(_SC_CLK_TCK);
        out = default_dptbl(hz > 0 ? hz : 100);
        return 0;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (st.st_size <= 0 || st.st_size % sizeof(rt_dpent_t) != 0 ||
        static_cast<size_t>(st.st_size) / sizeof(rt_dpent_t) > max_entries)
        return EINVAL;
    std::vector<rt_dpent_t> t(static_cast<size_t>(st.st_size) / sizeof(rt_dpent_t));
    char* p = reinterpret_cast<char*>(t.data());
    size_t left = static_cast<size_t>(st.st_size);
    while (left > 0) {
        ssize_t n = ::read(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EINVAL;
        p += n;
        left -= static_cast<size_t>(n);
    }
    out = std::move(t);
    return 0;
}

int dptbl_write(const std::vector<rt_dpent_t>& table) {
    std::string path = dptbl_store_path();
    make_parent(path);
    std::string tmp = path + ".new." + std::to_string(::getpid());
    handle::unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return errno;
    int err = write_all(fd.get(), table.data(), table.size() * sizeof(rt_dpent_t));
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err == 0 && fd.close() != 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(tmp.c_str());
    return err;
}

}  // namespace priocntl_layer
