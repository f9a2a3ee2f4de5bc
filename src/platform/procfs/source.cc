// Choosing a record source, listing its entries, and whole-record conveniences.
#include <cstdlib>
#include <cstring>

#include "platform/procfs/procfs_source.h"

namespace procfs {

// Chooses the record source, walks a process directory and decodes lpsinfo images. An entry_list
// owns its directory stream, so a move empties the other object and assignment first closes the
// stream held here. The PID conveniences open a new source on each call, so they follow the
// environment as it is then.
entry_list& entry_list::operator=(entry_list&& o) noexcept {
    if (this != &o) {
        if (dir_) ::closedir(dir_);
        dir_ = o.dir_;
        which_ = o.which_;
        o.dir_ = nullptr;
    }
    return *this;
}

entry_list::~entry_list() {
    if (dir_) ::closedir(dir_);
}

const char* entry_list::next() {
    if (!dir_) return nullptr;
    while (dirent* e = ::readdir(dir_)) {
        // Testing the first character suffices for /proc, where process entries are numeric. The
        // returned name lies in readdir's storage and may be overwritten by the next call.
        if (which_ == filter::processes ? e->d_name[0] >= '1' && e->d_name[0] <= '9'
                                        : std::strcmp(e->d_name, "self") != 0)
            return e->d_name;
    }
    return nullptr;
}

std::unique_ptr<source> open_source(live_detail detail, live_parts parts) {
    const char* tree = std::getenv(PROCFS_TREE_ENV);
    // A variable set to an empty string counts as unset.
    if (tree && *tree) return open_tree_source(tree);
    return open_live_source(detail, live_ids::automatic, parts);
}

record_status read_psinfo(pid_t pid, psinfo_t& out) {
    auto src = open_source();
    std::string name = std::to_string(pid);
    return src->read_psinfo(name, out);
}

bool lpsinfo_header(const void* buf, size_t size, prheader_t& head) {
    if (size < sizeof head) return false;
    std::memcpy(&head, buf, sizeof head);
    if (head.pr_nent < 0 || head.pr_entsize < static_cast<int64_t>(sizeof(lwpsinfo_t)))
        return false;
    uint64_t room = size - sizeof head;
    // Dividing avoids the overflow that pr_nent * pr_entsize could reach; the check above keeps
    // the divisor above zero.
    return static_cast<uint64_t>(head.pr_nent) <= room / static_cast<uint64_t>(head.pr_entsize);
}

std::vector<lwpsinfo_t> lpsinfo_entries(const void* buf, size_t size) {
    std::vector<lwpsinfo_t> out;
    prheader_t head;
    if (!lpsinfo_header(buf, size, head)) return out;
    const char* p = static_cast<const char*>(buf) + sizeof head;
    out.resize(static_cast<size_t>(head.pr_nent));
    for (auto& lwp : out) {
        std::memcpy(&lwp, p, sizeof lwp);
        // Steps by the file's entry size, which may exceed the record copied.
        p += head.pr_entsize;
    }
    return out;
}

record_status read_lwps(pid_t pid, std::vector<lwpsinfo_t>& out) {
    auto src = open_source();
    std::string name = std::to_string(pid);
    std::vector<char> buf(4096);
    for (;;) {
        size_t got = 0;
        record_status s = src->read_lpsinfo(name, buf.data(), buf.size(), got);
        if (!s) return s;
        // A full buffer may hide more entries, so the list is read again from the start at twice
        // the size: 4096, 8192, and so on.
        if (got < buf.size()) {
            out = lpsinfo_entries(buf.data(), got);
            return {};
        }
        buf.assign(buf.size() * 2, 0);
    }
}

}  // namespace procfs
