// The scan of the process directory.
#include "tasklist/scan.h"

#include <libintl.h>

#include <string.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tasklist {
namespace {

// How often one entry is read again (EAGAIN, LWP count changed, list grew)
// before it is given up: a record tree whose LWP list never agrees with its
// process record must not hold the scan for ever.
constexpr int MAX_RETRIES = 64;

std::string record_path(const procfs::source& src, const char* name, const char* file) {
    std::string path = src.dir();
    path += '/';
    path += name;
    path += file;
    return path;
}

// The text falls back to "Errno #" and the number when strerrordesc_np has no description for the
// code, so the message is not left without a cause.
void read_error(const procfs::source& src, const char* name, const char* file, int err) {
    const char* text = ::strerrordesc_np(err);
    char buf[32];
    if (!text || !*text) {
        std::snprintf(buf, sizeof buf, "Errno #%d", err);
        text = buf;
    }
    std::string path = record_path(src, name, file);
    // Listing lines already buffered go out first, so the message appears after the processes
    // printed before it.
    std::fflush(stdout);
    std::fprintf(stderr, gettext("tasklist: read() on %s: %s\n"), path.c_str(), text);
}

}  // namespace

int scan(procfs::source& src, const settings& s, printer& out) {
    procfs::entry_list entries;
    int err = 0;
    if (!src.list(entries, err)) {
        std::fprintf(stderr, gettext("tasklist: cannot open PROC directory %s\n"),
                     src.dir().c_str());
        return 1;
    }
    terminal_names terms;
    std::vector<char> lwpbuf(s.L ? 4096 : 0);
    // The status starts as failure and turns 0 once a line is printed; later read errors do not
    // set it back.
    int status = 1;
    procfs::psinfo_t ps;
    while (const char* name = entries.next()) {
        if (name[0] == '.') continue;
        for (int attempt = 0; attempt < MAX_RETRIES; ++attempt) {
            procfs::record_status rs = src.read_psinfo(name, ps);
            if (!rs) {
                // Processes may end between the listing and the read, so an entry that cannot be
                // opened or has vanished is passed over without a message.
                if (rs.at_open || rs.error == ENOENT) break;
                if (rs.error == EAGAIN) continue;
                read_error(src, name, "/psinfo", rs.error);
                break;
            }
            // State 0 marks a record that is not complete yet; it is skipped, not retried.
            if (ps.pr_lwp.pr_state == 0) break;
            const char* tty = select_process(s, ps, terms);
            if (!tty) break;
            // With at most one LWP, the representative LWP in the record suffices and the second
            // read is saved. Zombies, with a count of 0, also take this path.
            if (!s.L || ps.pr_nlwp <= 1) {
                out.line(ps, tty);
                status = 0;
                break;
            }
            size_t got = 0;
            rs = src.read_lpsinfo(name, lwpbuf.data(), lwpbuf.size(), got);
            if (!rs) {
                if (rs.at_open || rs.error == ENOENT) break;
                if (rs.error == EAGAIN) continue;
                read_error(src, name, "/lpsinfo", rs.error);
                break;
            }
            // A completely filled buffer may hold a cut-off list, so it is doubled (4096, then
            // 8192) and both records are read again. The growth uses up one of the attempts.
            if (got == lwpbuf.size()) {
                lwpbuf.assign(lwpbuf.size() * 2, 0);
                continue;
            }
            procfs::prheader_t head;
            if (!procfs::lpsinfo_header(lwpbuf.data(), got, head)) break;  // nothing to show
            // The two records are read at different moments. If LWPs came or went in between, both
            // are read again so that the lines agree with the process record.
            if (head.pr_nent != ps.pr_nlwp) continue;
            const char* p = lwpbuf.data() + sizeof head;
            for (int64_t i = 0; i < head.pr_nent; ++i) {
                std::memcpy(&ps.pr_lwp, p, sizeof ps.pr_lwp);
                out.line(ps, tty);
                // The step is the entry size given in the header, which may differ from the size
                // of the structure copied above.
                p += head.pr_entsize;
            }
            status = 0;
            break;
        }
    }
    return status;
}

}  // namespace tasklist
