// The header, data and zombie lines of the standard formats (-f -l -j -c -y -L -P).
#include <cstring>
#include <string>

#include "tasklist/printer.h"
#include "tasklist/put.h"

namespace tasklist {
namespace {

// The CPU time as minutes and seconds, minutes not reduced to hours.
void minutes_seconds(std::FILE* out, const procfs::timestruc_t& t) {
    // 3725 seconds give "62:05": the seconds always have two digits and the minutes may grow
    // beyond two.
    long s = rounded_seconds(t);
    std::fprintf(out, "%2ld:%.2ld", s / 60, s % 60);
}

// Copies a field that may lack a closing null, so that it can be passed to a plain %s.
std::string fixed(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

void printer::standard_header() {
    // A PID column with its separating blank. All widths in this header repeat those of
    // standard_leading() and standard_line(), in the same order, so a change to one must be made
    // in the others.
    int p = pid_width + 1;
    if (l) std::fputs(y ? " S" : " F S", out);
    if (f) {
        if (l) std::fputc(' ', out);
        std::fputs("     UID", out);
    } else if (l) {
        std::fputs("   UID", out);
    }
    std::fprintf(out, "%*s", p, "PID");
    if (l || f) std::fprintf(out, "%*s", p, "PPID");
    if (j) std::fprintf(out, "%*s%*s", p, "PGID", p, "SID");
    if (L) std::fputs("   LWP", out);
    if (P) std::fputs(" PSR", out);
    if (L && f) std::fputs("  NLWP", out);
    // With c, CLS and PRI replace C, PRI and NI; the class and priority are then shown even
    // without l or f.
    if (c) {
        std::fputs("  CLS PRI", out);
    } else if (l || f) {
        std::fputs("  C", out);
        if (l) std::fputs(" PRI NI", out);
    }
    if (l) std::fputs(y ? "   RSS     SZ    WCHAN" : "     ADDR     SZ    WCHAN", out);
    if (f) std::fputs("    STIME", out);
    std::fputs(L ? " TTY     LTIME CMD\n" : " TTY      TIME CMD\n", out);
}

// Columns 1 to 5, shared by data and zombie lines.
void printer::standard_leading(const procfs::psinfo_t& ps) {
    int p = pid_width + 1;
    if (l) {
        // Only the low eight bits, which fit the two hex digits: 0x12345 prints as 45.
        if (!y) std::fprintf(out, "%2x", static_cast<unsigned>(ps.pr_flag) & 0xff);
        std::fprintf(out, " %c", ps.pr_lwp.pr_sname);
    }
    if (f) {
        if (l) std::fputc(' ', out);
        // Names are cut to eight characters. An ID without a name is filled with zeros to seven
        // digits: 1234 prints as " 0001234". With l alone, the number is printed without a
        // look-up.
        if (const char* n = names.user(ps.pr_euid))
            std::fprintf(out, "%8.8s", n);
        else
            std::fprintf(out, " %7.7d", static_cast<int>(ps.pr_euid));
    } else if (l) {
        std::fprintf(out, " %5d", static_cast<int>(ps.pr_euid));
    }
    put_number(out, p, ps.pr_pid);
    if (l || f) put_number(out, p, ps.pr_ppid);
    if (j) {
        put_number(out, p, ps.pr_pgid);
        put_number(out, p, ps.pr_sid);
    }
}

void printer::standard_line(const procfs::psinfo_t& ps, const char* tty) {
    const procfs::lwpsinfo_t& lwp = ps.pr_lwp;
    // System processes show sizes of 0 whatever their record says, while a size of 0 in another
    // process is shown as "?".
    bool sys = (ps.pr_flag & procfs::SSYS) != 0;
    standard_leading(ps);
    if (L) std::fprintf(out, "%6d", lwp.pr_lwpid);
    if (P) {
        if (lwp.pr_bindpro == -1)
            std::fputs("   -", out);
        else
            std::fprintf(out, "%4d", lwp.pr_bindpro);
    }
    if (L && f) std::fprintf(out, "%6d", ps.pr_nlwp);
    if (c) {
        std::fprintf(out, "%5s%4d", fixed(lwp.pr_clname, sizeof lwp.pr_clname).c_str(), lwp.pr_pri);
    } else if (l || f) {
        std::fprintf(out, "%3d", static_cast<unsigned>(lwp.pr_cpu));
        if (l) {
            std::fprintf(out, "%4d", lwp.pr_oldpri);
            // Either form fills the three characters of NI: the nice value, or a blank and the
            // first two letters of the class when the old priority is 0.
            if (lwp.pr_oldpri != 0)
                std::fprintf(out, "%3d", lwp.pr_nice);
            else
                std::fprintf(out, " %2.2s", fixed(lwp.pr_clname, sizeof lwp.pr_clname).c_str());
        }
    }
    if (l) {
        // With y the line has RSS and SZ, both in kilobytes. Without it, ADDR is a fixed "?" and
        // SZ is in pages. RSS is used only here, which is why needed_parts() asks for it only when
        // l and y are both set.
        if (y) {
            if (sys)
                std::fputs("     0", out);
            else if (ps.pr_rssize == 0)
                std::fputs("     ?", out);
            else
                std::fprintf(out, "%6lu", static_cast<unsigned long>(ps.pr_rssize));
            if (sys)
                std::fputs("      0", out);
            else if (ps.pr_size == 0)
                std::fputs("      ?", out);
            else
                std::fprintf(out, "%7lu", static_cast<unsigned long>(ps.pr_size));
        } else {
            std::fputs("        ?", out);
            if (sys)
                std::fputs("      0", out);
            else if (ps.pr_size == 0)
                std::fputs("      ?", out);
            else
                std::fprintf(out, "%7lu", static_cast<unsigned long>(ps.pr_size / kb_per_page));
        }
        // The wait channel's address is not shown: a sleeping LWP gets "?" and others blanks.
        std::fputs(lwp.pr_sname == 'S' ? "        ?" : "         ", out);
    }
    if (f) {
        // With L each line is about one LWP, so its own start and CPU time replace those of the
        // process.
        const procfs::timestruc_t& start = L ? lwp.pr_start : ps.pr_start;
        std::fprintf(out, "%9.9s", format_start(start, start_clock.now(), "%b %d").c_str());
    }
    // Padded to 8 but cut only at 14, so a terminal name longer than 8 moves the rest of the line
    // to the right.
    std::fprintf(out, " %-8.14s", tty);
    minutes_seconds(out, L ? lwp.pr_time : ps.pr_time);
    if (!f) {
        char name[sizeof ps.pr_fname + 1] = {};
        std::memcpy(name, ps.pr_fname, sizeof ps.pr_fname);
        clean_args(name, sizeof name);  // the process chose its name, like its arguments
        std::fprintf(out, " %.*s\n", fit_width(name, sizeof ps.pr_fname, 8), name);
    } else {
        char area[sizeof ps.pr_psargs];
        std::memcpy(area, ps.pr_psargs, sizeof area);
        clean_args(area, sizeof area);
        // The arguments get less room when the l columns are on the line too: 35 instead of 80.
        std::fprintf(out, " %.*s\n", fit_width(area, sizeof area, l ? 35 : 80), area);
    }
}

void printer::standard_zombie(const procfs::psinfo_t& ps) {
    const procfs::lwpsinfo_t& lwp = ps.pr_lwp;
    standard_leading(ps);
    // A zombie has no LWPs: the LWP column is blank, PSR a dash and NLWP 0.
    if (L) {
        std::fputs("      ", out);
        if (P) std::fputs("   -", out);
        if (f) std::fputs("     0", out);
    } else if (P) {
        std::fputs("   -", out);
    }
    if (c) {
        std::fprintf(out, "     %4d   ", lwp.pr_pri);
    } else if (l || f) {
        std::fprintf(out, "%3d", static_cast<unsigned>(lwp.pr_cpu));
        if (l) std::fprintf(out, "%4d", lwp.pr_oldpri);
    }
    if (f) std::fputs("         ", out);
    // Blanks for the columns after PRI: 3 for NI, then 6, 7 and 9 for RSS, SZ and WCHAN make 25;
    // without y, the 9 of ADDR replace the 6 of RSS, which makes 28.
    if (l) std::fprintf(out, "%*s", y ? 25 : 28, "");
    long s = rounded_seconds(ps.pr_time);
    // The nine leading blanks stand where other lines have the terminal. The time is that of the
    // process, also with L.
    std::fprintf(out, "         %2ld:%.2ld", s / 60, s % 60);
    std::fputs(" <defunct>\n", out);
}

}  // namespace tasklist
