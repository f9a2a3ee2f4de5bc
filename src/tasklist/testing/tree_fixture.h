// Test fixtures: record trees of chosen processes, described by readable rows.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/procfs/procfs_records.h"
#include "platform/procfs/procfs_source.h"
#include "platform/procfs/testing/tree_writer.h"
#include "platform/procfs/ttyname_dev.h"
#include "testing/run_program.h"

namespace tasklist::testing {

// One process of a fixture tree. A terminal is named as under /dev ("tty1",
// "console"), "" for none, or "#major,minor" for a device without a file.
struct proc_row {
    int pid, ppid, pgid, sid;
    uint32_t uid, euid, gid;
    const char* tty;
    int nlwp;  // 0: a zombie
    char sname;
    const char* fname;
    const char* args;
};

// The device directory of the fixtures: one of the test's own holding tty1, tty2 and
// console when device files can be made (root), else /dev when it has them; empty when
// neither (the fixture tests skip then).
inline const std::string& fixture_dev_dir() {
    static const std::string dir = [] {
        static testkit::temp_dir own;
        struct node {
            const char* name;
            unsigned maj, min;
        } nodes[] = {{"tty1", 4, 1}, {"tty2", 4, 2}, {"console", 5, 1}};
        bool made = true;
        for (const node& n : nodes)
            made = made && ::mknod((own.path() + "/" + n.name).c_str(), S_IFCHR | 0600,
                                   makedev(n.maj, n.min)) == 0;
        if (made) return own.path();
        for (const node& n : nodes) {
            struct stat sb;
            if (::stat((std::string("/dev/") + n.name).c_str(), &sb) != 0) return std::string();
        }
        return std::string("/dev");
    }();
    return dir;
}

// The device number of a terminal name of a row.
inline uint64_t tty_dev(const std::string& tty) {
    if (tty.empty()) return procfs::PRNODEV;
    if (tty[0] == '#') {
        unsigned maj = 0, min = 0;
        std::sscanf(tty.c_str() + 1, "%u,%u", &maj, &min);
        return makedev(maj, min);
    }
    struct stat sb;
    if (::stat((fixture_dev_dir() + "/" + tty).c_str(), &sb) != 0) return procfs::PRNODEV;
    return sb.st_rdev;
}

// The record of a row, on top of the writer's sample record.
inline procfs::psinfo_t record(const proc_row& r) {
    procfs::psinfo_t ps = procfs::sample_psinfo(r.pid);
    ps.pr_ppid = r.ppid;
    ps.pr_pgid = r.pgid;
    ps.pr_sid = r.sid;
    ps.pr_uid = r.uid;
    ps.pr_euid = r.euid;
    ps.pr_gid = r.gid;
    ps.pr_egid = r.gid;
    ps.pr_ttydev = tty_dev(r.tty);
    ps.pr_nlwp = r.nlwp;
    ps.pr_lwp.pr_sname = r.sname;
    ps.pr_lwp.pr_state = r.sname == 'Z' ? procfs::SZOMB : procfs::SSLEEP;
    std::snprintf(ps.pr_fname, sizeof ps.pr_fname, "%s", r.fname);
    std::snprintf(ps.pr_psargs, sizeof ps.pr_psargs, "%s", r.args);
    return ps;
}

// A record tree in a private directory.
class tree {
  public:
    // Adds a process; `lwps` LWP records with IDs 1..lwps when lwps > 0.
    void add(const procfs::psinfo_t& ps, int lwps = 0, const std::string& entry = {}) {
        std::vector<procfs::lwpsinfo_t> list;
        for (int i = 1; i <= lwps; ++i) {
            procfs::lwpsinfo_t l = ps.pr_lwp;
            l.pr_lwpid = i;
            list.push_back(l);
        }
        procfs::write_tree_process(dir_.path(), ps, list, entry);
    }
    void add(const proc_row& r) { add(record(r)); }
    // The own process record of the lister.
    void self(const procfs::psinfo_t& ps) { add(ps, 0, "self"); }
    const std::string& path() const { return dir_.path(); }

    // Runs tasklist over this tree.
    testkit::run_result run(std::vector<std::string> args) const {
        testkit::run_options o;
        o.args = std::move(args);
        o.env = {{procfs::PROCFS_TREE_ENV, dir_.path()},
                 {"LC_ALL", "C"},
                 {"TZ", "UTC"},
                 {"PROJECT_FILE", "/nonexistent/project"},
                 {procfs::PROCFS_DEV_DIR_ENV, fixture_dev_dir()}};
        return testkit::run(testkit::bin_path("tasklist"), o);
    }

  private:
    testkit::temp_dir dir_;
};

// The width of process-ID columns on this system (digits of the largest ID, at least 5).
inline int pid_width() {
    long max = 32768;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
        if (std::fscanf(f, "%ld", &max) != 1) max = 32768;
        std::fclose(f);
    }
    int d = 0;
    for (long v = max - 1; v > 0; v /= 10) ++d;
    return d < 5 ? 5 : d;
}

}  // namespace tasklist::testing
