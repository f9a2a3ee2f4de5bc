// eeprom: shows and sets the firmware's configuration variables.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "eeprom/eeprom.h"

using namespace eeprom;

namespace {

// Reads operands from standard input, one per line.
void read_operands() {
    static char line[8192];
    while (std::fgets(line, sizeof line, stdin)) {
        char* nl = std::strchr(line, '\n');
        if (nl) {
            *nl = '\0';
        } else {
            // Of a line longer than the buffer, the rest is thrown away.
            int c;
            while ((c = std::getchar()) != EOF && c != '\n') {
            }
        }
        do_var(line);
    }
    std::clearerr(stdin);
}

// The exit status once the operands are done: a report that could not be written fails.
int finish() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    return _error(errno != 0, "write error");
}

}  // namespace

int main(int argc, char** argv) {
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "cif:v")) != -1) {
        switch (c) {
            case 'c':
            case 'i':
                break;
            case 'f':
                promdev = optarg;
                break;
            case 'v':
                ++verbose;
                break;
            default:
                return _error(0, "Usage: %s [-v] [-f prom-device] [variable[=value] ...]", argv[0]);
        }
    }
    setprogname(argv[0]);
    if (optind >= argc) {
        dump_all();
        return finish();
    }
    for (int i = optind; i < argc; ++i) {
        if (std::strcmp(argv[i], "-") == 0)
            read_operands();
        else
            do_var(argv[i]);
    }
    return finish();
}
