// Start-up of the process lister: locale, widths, options, default selection, then the scan.
#include "tasklist/tasklist.h"

#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/command/command.h"
#include "platform/procfs/limits.h"
#include "platform/procfs/procfs_source.h"
#include "tasklist/command_line.h"
#include "tasklist/needs.h"
#include "tasklist/printer.h"
#include "tasklist/scan.h"
#include "tasklist/settings.h"
#include "tasklist/terminal_names.h"

namespace tasklist {
namespace {

// Digits of the largest process ID this system hands out, at least 5.
int pid_width() {
    // For example, a largest ID of 4194303 gives 7 digits and 32767 gives the minimum of 5. The
    // fallback is set again on failure, so whatever the call left there is not used.
    long largest = 99999;
    if (procfs::largest_pid(largest) != 0) largest = 99999;
    int digits = 0;
    for (long v = largest; v > 0; v /= 10) ++digits;
    return digits < 5 ? 5 : digits;
}

int start(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::textdomain("QRVX_OST_OSCMD");

    printer out;
    long page = ::sysconf(_SC_PAGESIZE);
    // A page of 4096 bytes gives 4. Smaller pages and a failed sysconf (-1) give 1, so the value
    // is never zero.
    out.kb_per_page = page >= 1024 ? static_cast<uint64_t>(page) / 1024 : 1;
    out.pid_width = pid_width();
    // The table needs the width set above, and it must exist before the options are parsed,
    // because the -o columns point into it.
    out.table = make_format_table(out.pid_width);

    settings s;
    if (!parse_command_line(argc, argv, s, out)) {
        usage();
        return 1;
    }

    terminal_names terms;
    // Without any selecting option, the run behaves as if -t named the own terminal, narrowed to
    // the invoking user by uid_filter.
    if (!s.e && !s.a && !s.d && !s.t && !s.p && !s.g && !s.s && !s.u && !s.U && !s.G) {
        // Only the terminal of the own record is wanted here.
        procfs::live_parts tty_only{false, false, false, false, false};
        auto own = procfs::open_source(procfs::live_detail::listing, tty_only);
        procfs::psinfo_t self;
        if (!own->read_psinfo("self", self) || self.pr_ttydev == procfs::PRNODEV) {
            std::fputs(gettext("tasklist: no controlling terminal\n"), stderr);
            return 1;
        }
        const char* name = terms.lookup(self.pr_ttydev);
        if (name[0] == '?') {
            std::fputs(gettext("tasklist: can't find controlling terminal\n"), stderr);
            return 1;
        }
        s.terms.push_back(term_entry{name, static_cast<int64_t>(self.pr_ttydev)});
        ++s.t;
        s.uid_filter = ::getuid();
    }
    // -e outranks -a, -d and the lists wherever it stood on the command line, so this waits until
    // parsing is over.
    if (s.e) {
        s.d = s.a = 0;
        s.p = s.g = s.s = s.u = s.U = s.G = 0;
    }
    if (s.e || s.a || s.d) s.t = 0;
    // Names are resolved before the header is printed, so an unknown user or group leaves the
    // output empty.
    if (!resolve_names(s)) return 1;
    auto src = procfs::open_source(procfs::live_detail::listing, needed_parts(s, out));

    // The buffer is static because stdout still uses it after this function returns, when run()
    // flushes the output.
    static char outbuf[1 << 16];
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    out.header();
    return scan(*src, s, out);
}

}  // namespace

int run(int argc, char** argv) {
    // The messages name the program as it is, whatever it was run as.
    command::set_name("tasklist");
    int status;
    try {
        status = start(argc, argv);
    } catch (const std::bad_alloc&) {
        // Lines gathered so far are written before the message, which keeps the two in order.
        command::flush_output();
        std::fputs(gettext("tasklist: no memory\n"), stderr);
        status = 1;
    }
    // The status can still turn into a failure here, when the listing could not be written.
    return command::end_output(status);
}

}  // namespace tasklist
