// The option scanner: POSIX getopt rules, no reordering of arguments.
#include "sort/option_scan.h"

#include <cstdio>
#include <cstring>

#include "platform/command/command.h"
#include "sort/message.h"

option_scan_t scan;
static int last_index = 1;  // the argument the last option came from

void scan_reset() {
    scan = option_scan_t{};
}

// A group is taken one letter per call: for "-cu" the first call returns 'c' and leaves next at 2,
// the second returns 'u' and moves index on with next back at 0.
int scan_getopt(int argc, char** argv, const char* optstring, bool quiet) {
    scan.arg = nullptr;
    scan.arg_separate = false;
    if (scan.next == 0) {
        if (scan.index >= argc) return -1;
        const char* a = argv[scan.index];
        // A lone "-" counts as an operand; index stays on it so that the caller can take it.
        if (a[0] != '-' || a[1] == '\0') return -1;
        if (strcmp(a, "--") == 0) {
            scan.index++;
            return -1;
        }
        scan.next = 1;
    }
    last_index = scan.index;
    const char* a = argv[scan.index];
    // The cast keeps bytes above 127 positive, so none can look like the -1 end result.
    int c = (unsigned char)a[scan.next++];
    scan.option = c;
    // A colon only marks letters that take an argument, so it must not match as an option itself.
    const char* entry = (c == ':') ? nullptr : strchr(optstring, c);
    if (entry == nullptr) {
        if (a[scan.next] == '\0') scan.index++, scan.next = 0;
        if (!quiet) fprintf(stderr, _("%s: illegal option -- %c\n"), command::name(), c);
        return '?';
    }
    if (entry[1] == ':') {
        // "-k2" yields "2" and moves index by one; "-k 2" yields the next word, even one starting
        // with '-', and moves it by two.
        if (a[scan.next] != '\0') {
            scan.arg = a + scan.next;
            scan.index++;
        } else if (scan.index + 1 < argc) {
            scan.arg = argv[scan.index + 1];
            scan.arg_separate = true;
            scan.index += 2;
        } else {
            scan.index++;
            scan.next = 0;
            if (!quiet)
                fprintf(stderr, _("%s: option requires an argument -- %c\n"), command::name(), c);
            return '?';
        }
        scan.next = 0;
        return c;
    }
    if (a[scan.next] == '\0') scan.index++, scan.next = 0;
    return c;
}

void scan_rewind_option() {
    scan.index = last_index;
    scan.next = 0;
}
