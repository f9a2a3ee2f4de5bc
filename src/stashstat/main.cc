// stashstat: reports, and optionally zeroes, the statistics of stashfs mounts.
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "stats.h"

namespace {

// Prints an error text as it stands, after the program's prefix.
void error_line(const char* text) {
    std::fputs(gettext("stashstat: "), stderr);
    std::fputs(text, stderr);
    std::fputs("\n", stderr);
}

// Prints a handle's error, if it has one, and answers the status it gives.
int report_error(stats_t* st, int status) {
    // Without an error the status passed in comes back, so a good path does not wipe out an
    // earlier failure.
    if (!stats_inerror(st)) return status;
    error_line(stats_errorstr(st));
    return stats_errno(st);
}

void print_stats(stats_t* st, const stats_key_t* key, bool zero) {
    std::uint32_t hits = stats_hits(st);
    std::uint32_t misses = stats_misses(st);
    int passes = stats_passes(st);
    int fails = stats_fails(st);
    int modifies = stats_modifies(st);
    int gc = stats_gc_count(st);
    // In 64 bits, so that large counts cannot wrap the percentage.
    std::uint64_t total = std::uint64_t{hits} + misses;
    // With no lookups at all the rate is given as 100, which also avoids dividing by zero. The
    // division truncates: 2 hits and 1 miss give 200 / 3 = 66.
    unsigned rate = total == 0 ? 100 : static_cast<unsigned>(std::uint64_t{hits} * 100 / total);

    std::printf(gettext("\n    %s\n"), key->tl_mountpoint);
    std::printf(gettext("\t         cache hit rate: %5d%% (%d hits, %d misses)\n"),
                static_cast<int>(rate), static_cast<int>(hits), static_cast<int>(misses));
    std::printf(gettext("\t     consistency checks: %6d (%d pass, %d fail)\n"), passes + fails,
                passes, fails);
    std::printf(gettext("\t               modifies: %6d\n"), modifies);
    std::printf(gettext("\t     garbage collection: %6d\n"), gc);
    if (gc != 0) {
        std::time_t when = stats_gc_time(st);
        (void)stats_gc_before(st);
        (void)stats_gc_after(st);
        // ctime ends its text with a newline, so the format has none.
        if (when != 0) std::printf(gettext("\tlast garbage collection: %s"), std::ctime(&when));
    }
    // Zeroing comes after the counters have been read and printed. The result is dropped here
    // because both callers check the handle for an error afterwards.
    if (zero) (void)stats_zero_stats(st);
}

int report_paths(char** paths, int n, const char* progname, bool zero) {
    int status = 0;
    for (int i = 0; i < n; i++) {
        // A null handle has no error text to ask for, so the message is built here; the remaining
        // paths are still tried.
        stats_t* st = stats_create_mountpath(paths[i], progname);
        if (!st) {
            std::fputs(gettext("stashstat: "), stderr);
            std::fprintf(stderr, gettext("Cannot use %s"), paths[i]);
            std::fputs("\n", stderr);
            status = 1;
            continue;
        }
        if (stats_inerror(st)) {
            // A later error replaces an earlier one, so the exit status is that of the last path
            // that failed.
            status = report_error(st, status);
            stats_destroy(st);
            continue;
        }
        stats_key_t* key = stats_getkey(st);
        if (key) print_stats(st, key, zero);
        // One check covers both a missing key and an error raised while printing or zeroing.
        status = report_error(st, status);
        stats_destroy(st);
        std::free(key);
    }
    return status;
}

int report_all(const char* progname, bool zero) {
    stats_t* st = stats_create_unbound(progname);
    if (!st) {
        std::fputs(gettext("stashstat: "), stderr);
        std::fprintf(stderr, gettext("Cannot use %s"), "stashfs");
        std::fputs("\n", stderr);
        return 1;
    }
    int status = report_error(st, 0);
    // An unbound handle that starts out in error is not walked; its status is returned as it is.
    if (status == 0) {
        while (stats_key_t* key = stats_next(st)) {
            // Entries not mounted are passed over, but their keys are freed like the others.
            if (key->tl_mounted) {
                print_stats(st, key, zero);
                status = report_error(st, status);
            }
            std::free(key);
        }
    }
    stats_destroy(st);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the first gettext call, which picks its language from the locale set here.
    std::setlocale(LC_ALL, "");
    textdomain("QRVX_OST_OSCMD");
    // argv may be empty, so a fixed name stands in. Otherwise the directory part is cut off below:
    // /usr/bin/stashstat becomes stashstat.
    const char* progname = argc > 0 && argv[0] ? argv[0] : "stashstat";
    if (const char* slash = std::strrchr(progname, '/')) progname = slash + 1;

    bool zero = false;
    // Silences getopt's own message, so that a bad option prints just the usage line.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "z")) != -1) {
        if (c == 'z') {
            zero = true;
            continue;
        }
        std::fputs(gettext("Usage: stashstat [ -z ] [ path ... ]\n"), stderr);
        return 255;
    }
    // getopt leaves optind at the first operand; when none is left, all mounted file systems are
    // reported.
    int status = optind < argc ? report_paths(argv + optind, argc - optind, progname, zero)
                               : report_all(progname, zero);
    std::fflush(stdout);
    return status;
}
