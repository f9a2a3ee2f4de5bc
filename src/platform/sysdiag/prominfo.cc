// libsysdiag's entry point: gather, check and print the report of this machine.
#include <syslog.h>

#include <cstdio>

#include "platform/sysdiag/machine_info.h"
#include "platform/sysdiag/report.h"
#include "platform/sysdiag/sysdiag.h"

extern "C" __attribute__((visibility("default"))) int sysdiag_prominfo(int verbosity,
                                                                       const char* progname,
                                                                       int log, int print) {
    sysdiag::machine_info m = sysdiag::gather_machine_info();
    if (print) sysdiag::write_report(stdout, m, verbosity);
    bool basics = sysdiag::has_basics(m);
    if (!basics) {
        // The report comes before the problems; otherwise the caller flushes it, and so
        // learns why it could not be written.
        std::fflush(stdout);
        const char* name = progname ? progname : "sysdiag";
        for (const auto& p : m.problems) {
            std::fprintf(stderr, "%s: %s\n", name, p.c_str());
            if (log) {
                openlog(name, LOG_PID, LOG_DAEMON);
                syslog(LOG_ERR, "%s", p.c_str());
                closelog();
            }
        }
    }
    return basics ? 0 : 1;
}
