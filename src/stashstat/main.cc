// stashstat: reports, and optionally zeroes, the statistics of stashfs mounts.
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/command/command.h"
#include "stashstat/stats.h"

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

// What the reports do after printing: with -z, zero the counters, but never those whose
// figures nobody saw (once a report is lost every later one is too).
struct output {
    bool zero = false;
};

// Counters are unsigned 32-bit words: printed in full, whatever their top bit.
unsigned as_unsigned(int v) {
    return static_cast<unsigned>(v);
}

void print_stats(stats_t* st, const stats_key_t* key, output& out) {
    std::uint32_t hits = stats_hits(st);
    std::uint32_t misses = stats_misses(st);
    unsigned passes = as_unsigned(stats_passes(st));
    unsigned fails = as_unsigned(stats_fails(st));
    unsigned modifies = as_unsigned(stats_modifies(st));
    unsigned gc = as_unsigned(stats_gc_count(st));
    // In 64 bits, so that large counts cannot wrap the percentage or the sum.
    std::uint64_t total = std::uint64_t{hits} + misses;
    unsigned rate = total == 0 ? 100 : static_cast<unsigned>(std::uint64_t{hits} * 100 / total);
    auto checks = static_cast<unsigned long long>(std::uint64_t{passes} + fails);

    std::printf(gettext("\n    %s\n"), key->tl_mountpoint);
    std::printf(gettext("\t         cache hit rate: %5u%% (%u hits, %u misses)\n"), rate, hits,
                misses);
    std::printf(gettext("\t     consistency checks: %6llu (%u pass, %u fail)\n"), checks, passes,
                fails);
    std::printf(gettext("\t               modifies: %6u\n"), modifies);
    std::printf(gettext("\t     garbage collection: %6u\n"), gc);
    if (gc != 0) {
        std::time_t when = stats_gc_time(st);
        (void)stats_gc_before(st);
        (void)stats_gc_after(st);
        if (when != 0) std::printf(gettext("\tlast garbage collection: %s"), std::ctime(&when));
    }
    if (out.zero && !command::output_lost()) (void)stats_zero_stats(st);
}

int report_paths(char** paths, int n, const char* progname, output& out) {
    int status = 0;
    for (int i = 0; i < n; i++) {
        stats_t* st = stats_create_mountpath(paths[i], progname);
        if (!st) {
            std::fputs(gettext("stashstat: "), stderr);
            std::fprintf(stderr, gettext("Cannot use %s"), paths[i]);
            std::fputs("\n", stderr);
            status = 1;
            continue;
        }
        if (stats_inerror(st)) {
            status = report_error(st, status);
            stats_destroy(st);
            continue;
        }
        stats_key_t* key = stats_getkey(st);
        if (key) print_stats(st, key, out);
        status = report_error(st, status);
        stats_destroy(st);
        std::free(key);
    }
    return status;
}

int report_all(const char* progname, output& out) {
    stats_t* st = stats_create_unbound(progname);
    if (!st) {
        std::fputs(gettext("stashstat: "), stderr);
        std::fprintf(stderr, gettext("Cannot use %s"), "stashfs");
        std::fputs("\n", stderr);
        return 1;
    }
    int status = report_error(st, 0);
    if (status == 0) {
        while (stats_key_t* key = stats_next(st)) {
            if (key->tl_mounted) {
                print_stats(st, key, out);
                status = report_error(st, status);
                stats_clear_error(st);  // the next mount's report starts clean
            }
            std::free(key);
        }
    }
    stats_destroy(st);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    textdomain("QRVX_OST_OSCMD");
    // Messages begin with the fixed "stashstat: "; the handles take the name as invoked.
    command::set_name("stashstat");
    const char* progname = command::base_name(argc > 0 ? argv[0] : nullptr, "stashstat");

    output out;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "z")) != -1) {
        if (c == 'z') {
            out.zero = true;
            continue;
        }
        std::fputs(gettext("Usage: stashstat [ -z ] [ path ... ]\n"), stderr);
        return 255;
    }
    int status = optind < argc ? report_paths(argv + optind, argc - optind, progname, out)
                               : report_all(progname, out);
    return command::end_output(status);
}
