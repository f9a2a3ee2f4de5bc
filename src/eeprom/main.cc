// eeprom: shows and sets the firmware's configuration variables.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "eeprom/eeprom.h"
#include "platform/command/command.h"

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
                _error(0, "Usage: %s [-v] [-f prom-device] [variable[=value] ...]", argv[0]);
                return command::end_output(1);
        }
    }
    setprogname(argv[0]);
    if (optind >= argc) {
        dump_all();
        return command::end_output(0);
    }
    for (int i = optind; i < argc; ++i) {
        if (std::strcmp(argv[i], "-") == 0)
            read_operands();
        else
            do_var(argv[i]);
    }
    return command::end_output(0);
}
