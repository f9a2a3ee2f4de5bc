// RTschedadm: lists the real-time class, prints and loads its dispatcher table.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "RTschedadm/dptbl_file.h"
#include "platform/command/command.h"
#include "platform/priocntl/priocntl.h"

namespace {

using namespace priocntl_layer;

// Parses the options, then names the class, prints the kernel's real-time dispatcher table or
// replaces it from a file. Both table paths ask priocntl for the class ID and entry count,
// allocate a table of that size and leave the text work to print_dptbl or read_dptbl. Failures end
// in fatal, which exits with status 1. The messages use the two names held here, so setprogname
// has to run before anything that can fail.
char cmdpath[256];
char basenm[16];

// A message of its own form (or one already whole), then the end of the run.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fatal(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    command::finish(1);
}

[[noreturn]] void usage() {
    fatal("usage:\tschedadm -l\nschedadm -c RT -g [-r res]\nschedadm -c RT -s infile\n");
}

// The invoked path and the base name messages begin with, each cut to its buffer.
void setprogname(const char* argv0) {
    std::snprintf(cmdpath, sizeof cmdpath, "%s", argv0);
    const char* base = command::base_name(cmdpath, cmdpath);
    size_t n = std::min(std::strlen(base), sizeof basenm - 1);
    std::memcpy(basenm, base, n);
    basenm[n] = '\0';
    command::set_name(basenm);
}

// The class ID of "RT" and the size of its table, or the end of the program.
int get_cid_and_size(short& ndpents) {
    pcinfo_t info{};
    std::strcpy(info.pc_clname, "RT");
    if (priocntl(0, 0, PC_GETCID, &info) == -1)
        command::diex(1, "Can't get RT class ID, priocntl system call failed with errno %d\n",
                      errno);
    rtadmin_t adm{nullptr, 0, RT_GETDPSIZE};
    pcadmin_t pc{info.pc_cid, &adm};
    if (priocntl(0, 0, PC_ADMIN, &pc) == -1)
        command::diex(1, "Can't get rt_dptbl size, priocntl system call failed with errno %d\n",
                      errno);
    ndpents = adm.rt_ndpents;
    return info.pc_cid;
}

std::unique_ptr<rt_dpent_t[]> allocate(short n) {
    std::unique_ptr<rt_dpent_t[]> t(new (std::nothrow) rt_dpent_t[n > 0 ? n : 1]());
    if (!t) command::diex(1, "Can't allocate memory for rt_dptbl\n");
    return t;
}

void get_rtdptbl(unsigned long res, long hz) {
    short n = 0;
    int cid = get_cid_and_size(n);
    auto table = allocate(n);
    rtadmin_t adm{table.get(), n, RT_GETDPTBL};
    pcadmin_t pc{cid, &adm};
    if (priocntl(0, 0, PC_ADMIN, &pc) == -1)
        command::diex(1, "Can't get rt_dptbl, priocntl system call failed with errno %d\n", errno);
    if (auto err = rtsched::print_dptbl(stdout, basenm, table.get(), n, res, hz)) {
        command::flush_output();  // the table so far comes first
        fatal("%s", err->c_str());
    }
}

void set_rtdptbl(const char* infile, long hz) {
    short n = 0;
    int cid = get_cid_and_size(n);
    auto table = allocate(n);
    FILE* fp = std::fopen(infile, "r");
    if (!fp) command::die(1, "Can't open %s for reading", infile);
    rtsched::load_error err = rtsched::read_dptbl(fp, infile, basenm, table.get(), n, hz);
    std::fclose(fp);
    if (err) fatal("%s", err->c_str());
    rtadmin_t adm{table.get(), n, RT_SETDPTBL};
    pcadmin_t pc{cid, &adm};
    if (priocntl(0, 0, PC_ADMIN, &pc) == -1)
        command::diex(1, "Can't set rt_dptbl, priocntl system call failed with errno %d\n", errno);
}

}  // namespace

int main(int argc, char** argv) {
    setprogname(argc > 0 ? argv[0] : "RTschedadm");
    bool lflag = false, cflag = false, gflag = false, rflag = false, sflag = false;
    const char* clname = nullptr;
    const char* infile = nullptr;
    unsigned long res = 1000;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "lc:gr:s:")) != -1) {
        switch (c) {
            case 'l':
                lflag = true;
                break;
            case 'c':
                cflag = true;
                clname = optarg;
                break;
            case 'g':
                gflag = true;
                break;
            case 'r':
                rflag = true;
                res = std::strtoul(optarg, nullptr, 10);
                break;
            case 's':
                sflag = true;
                infile = optarg;
                break;
            default:
                usage();
        }
    }
    if (lflag) {
        if (gflag || rflag || sflag) usage();
        std::printf("RT\t(Real Time)\n");
        return command::end_output(0);
    }
    if (cflag && std::strcmp(clname, "RT") != 0)
        fatal("error: %s executed for %s class, %s is actually sub-command for RT class\n", cmdpath,
              clname, cmdpath);
    long hz = sysconf(_SC_CLK_TCK);
    if (gflag && !sflag) {
        get_rtdptbl(res, hz);
        return command::end_output(0);
    }
    if (sflag && !gflag && !rflag) {
        set_rtdptbl(infile, hz);
        return command::end_output(0);
    }
    usage();
}
