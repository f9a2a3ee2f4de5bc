// sysdiag: hands its options to the platform diagnostics library.
#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sysdiag/sysdiag.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    textdomain("QRVX_OST_OSCMD");

    const char* progname = argv[0] ? argv[0] : "sysdiag";
    if (const char* slash = std::strrchr(progname, '/')) progname = slash + 1;

    int verbosity = 0;
    int log = 0;
    int c;
    opterr = 0;  // the usage line is the only diagnostic
    while ((c = getopt(argc, argv, "+vl")) != -1) {
        switch (c) {
            case 'v':
                ++verbosity;
                break;
            case 'l':
                log = 1;
                break;
            default:
                std::fprintf(stderr, "%s [ -v ] [ -l ]\n", progname);
                return 1;
        }
    }
    int status = sysdiag_prominfo(verbosity, progname, log, 1);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int e = errno;
        std::fprintf(stderr, gettext("%s: write error: %s\n"), progname, std::strerror(e));
        return 1;
    }
    return status;
}
