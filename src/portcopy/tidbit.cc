// The compiled terminfo reader: legacy entries only, whole files of at most 4095 bytes.
#include "portcopy/tidbit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "platform/handle/unique_fd.h"

namespace portcopy {

// Looks up one numeric capability in compiled terminfo files. tidbit turns the name into an index,
// takes the type's bytes from the loaded entries or from its file, and lets tidbit_parse pick out
// the number. The helpers that load and parse hand back errno values, which tidbit turns into -1
// with errno set through fail and no_memory. Loaded entries outlive the call, until newer ones
// push them out or tidbit_forget clears them.
void (*lp_alloc_fail_handler)(void) = nullptr;

namespace {

// terminfo's numeric capabilities in their compiled order.
const char* const numeric_names[] = {
    "cols",  "it",    "lines", "lm",   "xmc",    "pb",     "vt",  "wsl",   "nlab",
    "lh",    "lw",    "ma",    "wnum", "colors", "pairs",  "ncv", "bufsz", "spinv",
    "spinh", "maddr", "mjump", "mcs",  "mls",    "npins",  "orc", "orhi",  "orl",
    "orvi",  "cps",   "widcs", "btns", "bitwin", "bitype",
};

// Octal for 0x011A, stored low byte first: 1A 01.
constexpr unsigned legacy_magic = 0432;
constexpr size_t max_entry = 4095;
constexpr size_t max_loaded = 32;

const char* const system_dirs[] = {"/usr/share/lib/terminfo", "/etc/terminfo", "/lib/terminfo",
                                   "/usr/share/terminfo"};

unsigned le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

struct loaded_entry {
    std::string type;
    std::vector<unsigned char> data;
};

// Oldest entry at the front, newest at the back; built on first use.
std::deque<loaded_entry>& loaded() {
    static std::deque<loaded_entry> entries;
    return entries;
}

int fail(int err) {
    errno = err;
    return -1;
}

// errno is set after the handler runs, so nothing the handler does can alter it.
int no_memory() {
    if (lp_alloc_fail_handler) lp_alloc_fail_handler();
    return fail(ENOMEM);
}

// Opens an entry without blocking: a FIFO or device planted in a terminfo directory
// must not hold the copy up (read_entry then refuses it).
int open_retry(const char* path) {
    int fd;
    do fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads the whole entry at `fd` into `out`: 0, or an errno value.
int read_entry(int fd, std::vector<unsigned char>& out) {
    struct stat st;
    int r;
    do r = ::fstat(fd, &st);
    while (r != 0 && errno == EINTR);
    if (r != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EBADF;  // only a regular file is an entry
    // Checked before the resize, so the file's size cannot ask for more than 4095 bytes.
    if (st.st_size <= 0 || st.st_size > static_cast<off_t>(max_entry)) return EBADF;
    try {
        out.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    size_t got = 0;
    // read may deliver less than asked, so it goes on from `got` until the buffer is full.
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EBADF;  // shorter than it said: not read whole
        got += static_cast<size_t>(n);
    }
    return 0;
}

// Finds and loads the entry of `type`: 0 with `out` filled, or an errno value.
int load_entry(const char* type, std::vector<unsigned char>& out) {
    std::vector<std::string> dirs;
    const char* env = std::getenv("TERMINFO");
    if (env && *env) dirs.emplace_back(env);
    for (const char* d : system_dirs) dirs.emplace_back(d);
    // "lp120" is looked for as l/lp120 in each directory.
    const std::string sub(1, type[0]);
    for (const std::string& dir : dirs) {
        std::string path = makepath(makepath(dir, sub), type);
        handle::unique_fd fd(open_retry(path.c_str()));
        if (!fd) {
            // Only a missing file moves the search on. Another error, such as a refused
            // permission, ends it, and so does a bad file once opened; a later directory's entry
            // never stands in.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return errno;
        }
        return read_entry(fd.get(), out);
    }
    return ENOENT;
}

}  // namespace

std::string makepath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

int numeric_cap_index(const char* cap) {
    for (size_t i = 0; i < std::size(numeric_names); ++i)
        if (std::strcmp(cap, numeric_names[i]) == 0) return static_cast<int>(i);
    return -1;
}

int tidbit_parse(const unsigned char* data, size_t size, int index, int* result) {
    // The header is six 16-bit numbers, 12 bytes; the size test comes first so that le16 stays
    // inside the data.
    if (size < 12 || size > max_entry || le16(data) != legacy_magic) return EBADF;
    size_t names = le16(data + 2), bools = le16(data + 4), nums = le16(data + 6);
    size_t off = 12 + names + bools;
    // Numbers start at an even offset: 3 name bytes and 2 booleans give 17, so they begin at 18.
    if (off & 1) ++off;
    // Proves the whole number table lies in the data, which makes the read at `index` below stay
    // in bounds.
    if (off + 2 * nums > size) return EBADF;
    *result = -1;
    // An entry may hold fewer numbers than the list has names: "cps" is index 28, so an entry with
    // one number gives -1, not an error.
    if (index < 0 || static_cast<size_t>(index) >= nums) return 0;
    unsigned v = le16(data + off + 2 * static_cast<size_t>(index));
    // 0xFFFF is absent (-1), 0xFFFE cancelled (-2): both read as -1.
    if (v < 0x8000) *result = static_cast<int>(v);
    return 0;
}

int tidbit(const char* type, const char* cap, int* result) {
    // A slash would let the type name lead out of the terminfo directories.
    if (!type || !*type || std::strchr(type, '/') || !cap) return fail(ENOENT);
    int index = numeric_cap_index(cap);
    if (index < 0) return fail(EINVAL);
    auto& entries = loaded();
    const loaded_entry* entry = nullptr;
    // At most one entry can match, since a type is added only when this search finds none.
    for (const loaded_entry& e : entries)
        if (e.type == type) entry = &e;
    if (!entry) {
        std::vector<unsigned char> data;
        // A file that cannot be loaded is not kept, so the next call searches again. One that
        // loads but has a bad format is kept and fails in the parser each time.
        if (int err = load_entry(type, data)) return err == ENOMEM ? no_memory() : fail(err);
        try {
            // Makes room for the 33rd type by dropping the one loaded first, however recently it
            // was used.
            if (entries.size() == max_loaded) entries.pop_front();
            entries.push_back({type, std::move(data)});
        } catch (const std::bad_alloc&) {
            return no_memory();
        }
        entry = &entries.back();
    }
    if (int err = tidbit_parse(entry->data.data(), entry->data.size(), index, result))
        return fail(err);
    return 0;
}

void tidbit_forget() {
    // The next lookup of any type reads its file anew and sees a changed TERMINFO.
    loaded().clear();
}

}  // namespace portcopy
