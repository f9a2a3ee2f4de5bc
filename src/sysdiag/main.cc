// sysdiag: hands its options to the platform diagnostics library.
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "platform/command/command.h"
#include "platform/sysdiag/sysdiag.h"

// Counts each -v, notes -l and hands both to sysdiag_prominfo, whose result becomes the exit
// status through command::end_output. Any other option prints the usage line and ends with status
// 1 before the library is called.
int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    textdomain("QRVX_OST_OSCMD");

    const char* progname = command::set_name_from(argc > 0 ? argv[0] : nullptr, "sysdiag");

    int verbosity = 0;
    int log = 0;
    int c;
    opterr = 0;  // the usage line is the only diagnostic
    // The leading + stops parsing at the first operand, so "operand -v" leaves verbosity at 0.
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
                return command::end_output(1);
        }
    }
    return command::end_output(sysdiag_prominfo(verbosity, progname, log, 1));
}
