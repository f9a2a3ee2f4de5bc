// Option parsing and the usage message.
#include "verdump/options.h"

#include <libintl.h>
#include <unistd.h>

namespace verdump {

// Turns the option letters into settings, and answers a bad option with the usage and help text.
// Parsing stops at the first bad option, so the settings made before it remain. A repeated -N
// keeps the last name, which points into argv and therefore must not outlive it.
void usage(const settings& set, const sink& io, bool with_help) {
    diag(io, gettext(msg::usage), set.progname);
    if (with_help) diag(io, "%s", gettext(msg::help));
}

bool parse_options(int argc, char** argv, settings& set, const sink& io, int& optind_out) {
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "CdlnorsvN:")) != -1) {
        switch (c) {
            case 'C':
                set.c_flag = FLAG_GIVEN;
                break;
            case 'd':
                set.d_flag = FLAG_GIVEN;
                break;
            case 'l':
                set.l_flag = FLAG_GIVEN;
                break;
            case 'n':
                set.n_flag = FLAG_GIVEN;
                break;
            case 'o':
                set.o_flag = FLAG_GIVEN;
                break;
            case 'r':
                set.r_flag = FLAG_GIVEN;
                break;
            case 's':
                set.s_flag = FLAG_GIVEN;
                break;
            case 'v':
                set.v_flag = FLAG_GIVEN;
                break;
            case 'N':
                set.name = optarg;
                break;
            default:
                usage(set, io, true);
                return false;
        }
    }
    // With neither -d nor -r both are switched on, even beside other options: "-s" alone gives d
    // and r the value 1 and s the value 2, while "-d" leaves r at 0.
    if (set.d_flag == FLAG_OFF && set.r_flag == FLAG_OFF) {
        set.d_flag = FLAG_DEFAULT;
        set.r_flag = FLAG_DEFAULT;
    }
    optind_out = optind;
    return true;
}

}  // namespace verdump
