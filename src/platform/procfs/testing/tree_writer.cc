// Writer of record trees: binary psinfo and lpsinfo files from in-memory records.
#include "platform/procfs/testing/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/procfs/procfs_source.h"

namespace procfs {
namespace {

// Lays a process out on disk as the raw bytes of its in-memory records, so a reader must share the
// same struct layout. A caller can start from sample_psinfo, change fields and pass the record to
// write_tree_process, which makes the directory and hands each finished byte string to write_file.
// A failure comes back as an errno value and ends the work there, leaving in place what was
// already written.
int write_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0) {
            // close may change errno, so the write error is saved first.
            int err = errno;
            ::close(fd);
            return err;
        }
        // A write may take fewer bytes than asked, so the loop resumes at the first unwritten one.
        at += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

int write_tree_process(const std::string& dir, const psinfo_t& ps,
                       const std::vector<lwpsinfo_t>& lwps, const std::string& entry,
                       size_t entsize) {
    std::string sub = dir + "/" + (entry.empty() ? std::to_string(ps.pr_pid) : entry);
    // An existing directory is reused, so a process can be written again over its old files.
    if (::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    std::string rec(reinterpret_cast<const char*>(&ps), sizeof ps);
    if (int err = write_file(sub + "/psinfo", rec)) return err;
    if (lwps.empty() && ps.pr_nlwp == 0) return 0;
    // Entries are never narrower than the struct, or the memcpy below would run past the end of
    // `one`.
    if (entsize < sizeof(lwpsinfo_t)) entsize = sizeof(lwpsinfo_t);
    prheader_t head{static_cast<int64_t>(lwps.size()), static_cast<int64_t>(entsize)};
    std::string list(reinterpret_cast<const char*>(&head), sizeof head);
    for (const auto& lwp : lwps) {
        std::string one(entsize, '\0');
        std::memcpy(one.data(), &lwp, sizeof lwp);
        list += one;
    }
    return write_file(sub + "/lpsinfo", list);
}

psinfo_t sample_psinfo(int pid) {
    psinfo_t ps;
    std::memset(&ps, 0, sizeof ps);
    ps.pr_nlwp = 1;
    ps.pr_pid = pid;
    ps.pr_ppid = 1;
    ps.pr_pgid = pid;
    ps.pr_sid = pid;
    ps.pr_ttydev = PRNODEV;
    ps.pr_dmodel = PR_MODEL_LP64;
    ps.pr_projid = PROJID_DEFAULT;
    std::strcpy(ps.pr_fname, "sample");
    std::strcpy(ps.pr_psargs, "sample");
    lwpsinfo_t& l = ps.pr_lwp;
    l.pr_lwpid = pid;
    l.pr_state = SSLEEP;
    l.pr_sname = 'S';
    l.pr_nice = 20;
    l.pr_pri = 19;
    l.pr_oldpri = 80;
    std::strcpy(l.pr_clname, "TS");
    std::strcpy(l.pr_name, "sample");
    l.pr_bindpro = -1;
    l.pr_bindpset = -1;
    return ps;
}

}  // namespace procfs
