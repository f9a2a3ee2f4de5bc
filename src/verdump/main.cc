// verdump: prints the version definitions, version dependencies, version
// symbols and reduced symbols of ELF files.
#include <libelf.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>

#include "verdump/options.h"
#include "verdump/verdump.h"

int main(int argc, char** argv) {
    std::setlocale(LC_MESSAGES, "");
    textdomain("QRVX_OST_SGS");

    verdump::settings set;
    if (argc > 0 && argv[0] != nullptr) set.progname = argv[0];
    verdump::sink io{stdout, stderr};

    int first = 0;
    if (!verdump::parse_options(argc, argv, set, io, first)) return 1;
    if (first >= argc) {
        verdump::usage(set, io, false);
        return 1;
    }
    elf_version(EV_CURRENT);
    bool many = argc - first > 1;
    int status = 0;
    for (int i = first; i < argc; ++i) {
        verdump::file_status result;
        try {
            result = verdump::verdump_file(set, io, argv[i], many);
        } catch (const std::bad_alloc&) {
            verdump::diag(io, gettext(verdump::msg::malloc_failed), set.progname, argv[i],
                          std::strerror(ENOMEM));
            return 1;
        }
        switch (result) {
            case verdump::file_status::ok:
                break;
            case verdump::file_status::failed:
                status = 1;
                break;
            case verdump::file_status::out_of_memory:
                return 1;
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int e = errno;
        std::fprintf(stderr, gettext("%s: write error: %s\n"), set.progname, std::strerror(e));
        return 1;
    }
    return status;
}
