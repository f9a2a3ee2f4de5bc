// verdump: prints the version definitions, version dependencies, version
// symbols and reduced symbols of ELF files.
#include <libelf.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/command/command.h"
#include "verdump/options.h"
#include "verdump/verdump.h"

// Parses the options, then examines each remaining argument as a file, in order. A failed file
// makes the exit status 1 but the rest are still examined, while running out of memory ends the
// run at once. Once the options are being parsed, every way out passes its status through
// command::end_output.
int main(int argc, char** argv) {
    std::setlocale(LC_MESSAGES, "");
    textdomain("QRVX_OST_SGS");

    // Diagnostics name the program as it was invoked.
    command::set_name(argc > 0 && argv[0] != nullptr ? argv[0] : "verdump");
    verdump::settings set;
    set.progname = command::name();
    verdump::sink io{stdout, stderr};

    int first = 0;
    if (!verdump::parse_options(argc, argv, set, io, first)) return command::end_output(1);
    if (first >= argc) {
        verdump::usage(set, io, false);
        return command::end_output(1);
    }
    // libelf requires this call before it will open any file.
    elf_version(EV_CURRENT);
    // True for two or more files; it is passed along with each one.
    bool many = argc - first > 1;
    int status = 0;
    for (int i = first; i < argc; ++i) {
        verdump::file_status result;
        try {
            result = verdump::verdump_file(set, io, argv[i], many);
        } catch (const std::bad_alloc&) {
            verdump::diag(io, gettext(verdump::msg::malloc_failed), set.progname, argv[i],
                          std::strerror(ENOMEM));
            return command::end_output(1);
        }
        switch (result) {
            case verdump::file_status::ok:
                break;
            case verdump::file_status::failed:
                // Nothing sets `status` back to 0, so one failure outlasts later successes.
                status = 1;
                break;
            case verdump::file_status::out_of_memory:
                return command::end_output(1);
        }
    }
    return command::end_output(status);
}
