// certvault: adds, lists, extracts and removes the certificates of the IKE certificate store.
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "certvault/certvault.h"
#include "platform/command/command.h"

namespace {

// Turns the command line into one operation on the certificate store and gives back its exit
// status. The options are read in full before anything is done, since the store is set up with the
// mode they build. Adding goes straight to its function, while the other commands first load the
// store and stop if that fails. Bad options and an empty command line lead to the help text and
// status 1. Locale and message domain are set before any of this, so the messages can be
// translated.
int usage() {
    std::fprintf(stderr,
                 "%s\n\t%s\n\t%s\n\n\t%s\n\t%s\n\n\t%s\n\t%s\n\n\t%s\n\t%s\n\n\t%s\n\t%s\n\n",
                 gettext("Usage:"), gettext("certvault -l [-v] [pattern]"),
                 gettext(" List Certificates"), gettext("certvault -a [-f output_format] certname"),
                 gettext(" Add certificate to database."),
                 gettext("certvault -e [-f output_format] pattern"),
                 gettext(" Extract certificate from database."), gettext("certvault -r [pattern]"),
                 gettext(" Remove certificate from database."), gettext("certvault -h"),
                 gettext(" This help page"));
    return 1;
}

// A store that cannot be read is said to be so, never taken as empty.
bool store_unreadable() {
    // The result is 0 or an error number that strerror can put into words. True tells the caller
    // to stop with status 1.
    int e = certstore_load();
    if (e == 0) return false;
    std::fprintf(stderr, gettext("certvault: %s: %s\n"), certstore_certs_dir(), std::strerror(e));
    return true;
}

// The command line's command, run: its exit status.
int run(int argc, char** argv) {
    certvault_state st;
    bool want_usage = argc < 2;
    bool add = false, remove = false, extract = false, list = false, print_subject = false;
    const char* input_file = nullptr;
    const char* outfile = nullptr;
    const char* format = nullptr;
    // getopt's own messages are turned off; an unknown option or a missing argument falls to the
    // default case and brings up the help text.
    opterr = 0;
    int c;
    // Only f, i and o take an argument, so the others can be joined, as in -lv. The letters merely
    // set flags; which command runs is settled below, where -a comes before -r and -e, and those
    // before -l.
    while ((c = getopt(argc, argv, "h?dSvglaref:i:o:")) != -1) {
        switch (c) {
            case 'd':
                st.certstore_mode |= CERTSTORE_MODE_DEBUG;
                break;
            case 'S':
                st.certstore_mode |= CERTSTORE_MODE_CERTS_ONLY;
                break;
            case 'v':
                st.verbose = true;
                break;
            case 'g':
                print_subject = true;
                break;
            case 'l':
                list = true;
                break;
            case 'a':
                add = true;
                break;
            case 'r':
                remove = true;
                break;
            case 'e':
                extract = true;
                break;
            case 'f':
                format = optarg;
                break;
            case 'i':
                input_file = optarg;
                break;
            case 'o':
                outfile = optarg;
                break;
            default:  // -h, -? and unknown options
                want_usage = true;
                break;
        }
    }
    if (want_usage) return usage();

    // getopt leaves optind at the first argument that is not an option; the rest are the patterns.
    std::vector<std::string> patterns(argv + optind, argv + argc);
    certstore_init(st.certstore_mode, CERTSTORE_CERTS | CERTSTORE_KEYS | CERTSTORE_CRLS);

    int status = 0;
    if (add) {
        status = add_cert(st, input_file, print_subject);
    } else if (remove || extract) {
        // Removing and extracting insist on a pattern, so that leaving it out cannot mean every
        // certificate. This is checked before the store is read.
        auto wanted = gather_certspec(patterns);
        if (!wanted) {
            say(remove ? "certvault: missing pattern for remove"
                       : "certvault: missing pattern for extract");
            return 1;
        }
        if (store_unreadable()) return 1;
        status = remove ? remove_certs(st, *wanted) : extract_certs(st, *wanted, outfile, format);
    } else if (list) {
        auto wanted = gather_certspec(patterns);
        if (store_unreadable()) return 1;
        // Without patterns a null pointer is passed on, and every certificate is listed.
        status = print_certs(st, wanted ? &*wanted : nullptr);
    }
    // Names passed over are reported only with -d, after the command has run.
    if (st.debug()) {
        for (const auto& name : certstore_skipped())
            std::fprintf(stderr, gettext("certvault: %s%s: not a certificate slot\n"),
                         certstore_certs_dir(), name.c_str());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    textdomain("QRVX_OST_OSCMD");
    // The messages begin with this fixed name, whatever the program was called.
    command::set_name("certvault");
    return command::end_output(run(argc, argv));
}
