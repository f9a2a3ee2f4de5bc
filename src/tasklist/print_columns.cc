// The header and data lines of the user-defined (-o) format.
#include <cstring>
#include <string>

#include "tasklist/printer.h"
#include "tasklist/put.h"

namespace tasklist {
namespace {

// Text columns that get no padding when they come last, so that lines do not end in blanks. tty is
// not among them: its header is padded even in the last place.
bool is_text_column(col id) {
    return id == col::fname || id == col::comm || id == col::args;
}

// The characters that end the first word of the arguments, which is what the comm column shows.
const char* CLEAN_BLANKS = " \t\r\v\f\n";

// pr_clname may fill its array without a closing null, so the length is bounded by the size of the
// field.
std::string class_name(const procfs::lwpsinfo_t& lwp) {
    return std::string(lwp.pr_clname, strnlen(lwp.pr_clname, sizeof lwp.pr_clname));
}

}  // namespace

void printer::header() {
    // Must make the same choice as line(), or the header would not belong to the data below it.
    if (!columns.columns.empty())
        column_header();
    else
        standard_header();
}

void printer::line(const procfs::psinfo_t& ps, const char* tty) {
    // The -o format has no special line for zombies: a record with no LWPs goes through the same
    // columns as others. Only the standard formats branch on pr_nlwp.
    if (!columns.columns.empty())
        column_line(ps, tty);
    else if (ps.pr_nlwp == 0)
        standard_zombie(ps);
    else
        standard_line(ps, tty);
}

void printer::column_header() {
    // Prints nothing at all, not even an empty line, so the output starts with the data.
    if (!columns.any_header) return;
    const auto& cs = columns.columns;
    for (size_t i = 0; i < cs.size(); ++i) {
        const column& c = cs[i];
        if (i) std::fputc(' ', out);
        bool last = i + 1 == cs.size();
        if (c.fmt->id == col::tty)
            std::fprintf(out, "%-*s", c.width, c.header.c_str());
        else if (is_text_column(c.fmt->id))
            last ? std::fprintf(out, "%s", c.header.c_str())
                 : std::fprintf(out, "%-*s", c.width, c.header.c_str());
        else
            std::fprintf(out, "%*s", c.width, c.header.c_str());
    }
    std::fputc('\n', out);
}

// Columns of who the process is: users, groups, process, session and project IDs.
// False when `c` is none of them.
bool printer::identity_column(const column& c, const procfs::psinfo_t& ps) {
    int w = c.width;
    switch (c.fmt->id) {
        case col::user:
        case col::ruser: {
            // Both columns share the look-up and differ only in the ID. An ID without a name is
            // printed as a number in the same width.
            uint32_t id = c.fmt->id == col::user ? ps.pr_euid : ps.pr_uid;
            if (const char* n = names.user(id))
                put_text(out, w, n);
            else
                put_number(out, w, static_cast<int>(id));
            return true;
        }
        case col::group:
        case col::rgroup: {
            uint32_t id = c.fmt->id == col::group ? ps.pr_egid : ps.pr_gid;
            if (const char* n = names.group(id))
                put_text(out, w, n);
            else
                put_number(out, w, static_cast<int>(id));
            return true;
        }
        case col::uid:
            put_number(out, w, static_cast<int>(ps.pr_euid));
            return true;
        case col::ruid:
            put_number(out, w, static_cast<int>(ps.pr_uid));
            return true;
        case col::gid:
            put_number(out, w, static_cast<int>(ps.pr_egid));
            return true;
        case col::rgid:
            put_number(out, w, static_cast<int>(ps.pr_gid));
            return true;
        case col::pid:
            put_number(out, w, ps.pr_pid);
            return true;
        case col::ppid:
            put_number(out, w, ps.pr_ppid);
            return true;
        case col::pgid:
            put_number(out, w, ps.pr_pgid);
            return true;
        case col::sid:
            put_number(out, w, ps.pr_sid);
            return true;
        case col::taskid:
            put_number(out, w, ps.pr_taskid);
            return true;
        case col::projid:
            put_number(out, w, ps.pr_projid);
            return true;
        case col::project:
            // A project without a name gives "---", not its number as users and groups do; projid
            // shows the number.
            if (const char* n = names.project(ps.pr_projid))
                put_text(out, w, n);
            else
                put_text(out, w, "---");
            return true;
        default:
            return false;
    }
}

// Columns of how the process is scheduled: state, class, priorities, bindings, LWPs.
// False when `c` is none of them.
bool printer::scheduling_column(const column& c, const procfs::psinfo_t& ps) {
    const procfs::lwpsinfo_t& lwp = ps.pr_lwp;
    int w = c.width;
    switch (c.fmt->id) {
        case col::psr:
            // -1 stands for "not bound to a processor" and is shown as a dash; 0 is a valid
            // processor number.
            if (lwp.pr_bindpro == -1)
                put_text(out, w, "-");
            else
                put_number(out, w, lwp.pr_bindpro);
            return true;
        case col::lwp:
            put_number(out, w, lwp.pr_lwpid);
            return true;
        case col::nlwp:
            put_number(out, w, ps.pr_nlwp);
            return true;
        case col::opri:
            put_number(out, w, lwp.pr_oldpri);
            return true;
        case col::pri:
            put_number(out, w, lwp.pr_pri);
            return true;
        case col::f: {
            // Keeps as many hex digits as the column is wide, dropping the high ones: a width of 2
            // gives the mask 0xff, so 0x12345 prints as 45. From 8 digits on all 32 bits fit, and
            // the separate case also keeps the shift count at 28 or less.
            unsigned long mask = w >= 8 ? 0xffffffffUL : (1UL << (4 * w)) - 1;
            std::fprintf(out, "%*lx", w,
                         static_cast<unsigned long>(static_cast<uint32_t>(ps.pr_flag)) & mask);
            return true;
        }
        case col::s:
            put_char(out, w, lwp.pr_sname);
            return true;
        case col::c:
            put_number(out, w, static_cast<int8_t>(lwp.pr_cpu));
            return true;
        case col::nice:
            // An old priority of 0 means that no nice value is shown; the class name takes its
            // place, cut to the width. standard_line() follows the same rule for NI.
            if (lwp.pr_oldpri != 0)
                put_number(out, w, lwp.pr_nice);
            else
                std::fprintf(out, "%*.*s", w, w, class_name(lwp).c_str());
            return true;
        case col::cls:
            std::fprintf(out, "%*.*s", w, w, class_name(lwp).c_str());
            return true;
        case col::pset:
            if (lwp.pr_bindpset == -1)
                std::fprintf(out, "%*s", w, "-");
            else
                put_number(out, w, lwp.pr_bindpset);
            return true;

        // Not an error: false lets column_line() try the next group of columns.
        default:
            return false;
    }
}

// Columns of what the process uses: processor and memory shares, sizes, times, addresses.
// False when `c` is none of them.
bool printer::usage_column(const column& c, const procfs::psinfo_t& ps) {
    const procfs::lwpsinfo_t& lwp = ps.pr_lwp;
    int w = c.width;
    switch (c.fmt->id) {
        case col::pcpu:
            std::fputs(format_percent(ps.pr_pctcpu, w).c_str(), out);
            return true;
        case col::pmem:
            std::fputs(format_percent(ps.pr_pctmem, w).c_str(), out);
            return true;
        case col::osz:
            // pr_size is in kilobytes and this column in pages: with a kb_per_page of 4, a size of
            // 10240 gives 2560. vsz below prints the kilobytes as they are.
            put_unsigned(out, w, static_cast<unsigned long>(ps.pr_size / kb_per_page));
            return true;
        case col::vsz:
            put_unsigned(out, w, static_cast<unsigned long>(ps.pr_size));
            return true;
        case col::rss:
            put_unsigned(out, w, static_cast<unsigned long>(ps.pr_rssize));
            return true;
        case col::stime:
            // The underscore in "%b_%d" keeps a date in one blank-free field for programs that
            // split the line; the standard format uses a blank there. The precision cuts longer
            // text to the width.
            std::fprintf(out, "%*.*s", w, w,
                         format_start(ps.pr_start, start_clock.now(), "%b_%d").c_str());
            return true;
        case col::etime: {
            // The start is rounded to whole seconds before the subtraction. The current time comes
            // from elapsed_clock, not from the start_clock that stime uses.
            long s = static_cast<long>(elapsed_clock.now()) - rounded_seconds(ps.pr_start);
            put_text(out, w, format_duration(s).c_str());
            return true;
        }
        case col::time:
            put_text(out, w, format_duration(rounded_seconds(ps.pr_time)).c_str());
            return true;
        case col::addr:
            std::fprintf(out, "%*lx", w, static_cast<unsigned long>(ps.pr_addr));
            return true;
        case col::wchan:
            // An address of 0 means there is no wait channel and is shown as a dash.
            if (lwp.pr_wchan == 0)
                std::fprintf(out, "%*.*s", w, w, "-");
            else
                std::fprintf(out, "%*lx", w, static_cast<unsigned long>(lwp.pr_wchan));
            return true;
        default:
            return false;
    }
}

// Columns of text: the terminal, the executable's name and the arguments.
// False when `c` is none of them.
bool printer::text_column(const column& c, const procfs::psinfo_t& ps, const char* tty, bool last) {
    int w = c.width;
    switch (c.fmt->id) {
        case col::tty:
            put_text_left(out, w, tty);
            return true;
        case col::fname: {
            // The process chose its name: it is cleaned like the arguments.
            char name[sizeof ps.pr_fname + 1] = {};
            std::memcpy(name, ps.pr_fname, sizeof ps.pr_fname);
            clean_args(name, sizeof name);
            // n is a number of bytes that fits the width and serves as the precision below; the
            // padding to w is left out in the last column.
            int n = fit_width(name, sizeof ps.pr_fname, w);
            last ? std::fprintf(out, "%-.*s", n, name) : std::fprintf(out, "%-*.*s", w, n, name);
            return true;
        }
        case col::comm:
        case col::args: {
            // A copy, since clean_args() works in place and the record is const.
            char area[sizeof ps.pr_psargs];
            std::memcpy(area, ps.pr_psargs, sizeof area);
            if (c.fmt->id == col::comm) {
                // strcspn needs a closing null, which a full pr_psargs may lack, so the last byte
                // is given up for it. args skips this step and relies on the bounded strnlen
                // below.
                area[sizeof area - 1] = '\0';
                // Cuts at the first blank, so "sleep 100" becomes "sleep". This is done on the raw
                // bytes, before clean_args() can change them.
                area[std::strcspn(area, CLEAN_BLANKS)] = '\0';
            }
            clean_args(area, sizeof area);
            // Like "%-*.*s": at most n bytes, blanks up to the width.
            size_t n = strnlen(area, static_cast<size_t>(fit_width(area, sizeof area, w)));
            fwrite_unlocked(area, 1, n, out);
            // Both values are converted to signed long first: if n were larger than w, an unsigned
            // difference would wrap to a huge count of blanks.
            if (!last) put_blanks(out, static_cast<long>(w) - static_cast<long>(n));
            return true;
        }
        default:
            return false;
    }
}

void printer::column_line(const procfs::psinfo_t& ps, const char* tty) {
    const auto& cs = columns.columns;
    for (size_t i = 0; i < cs.size(); ++i) {
        const column& c = cs[i];
        bool last = i + 1 == cs.size();
        // The unlocked calls skip the stream's lock for every character, which requires that no
        // other thread uses `out` during the listing.
        if (i) putc_unlocked(' ', out);
        // Each group prints the column and returns true, or prints nothing and returns false, so
        // the chain stops at the group that knows it. No column is in two groups, so their order
        // does not affect the output. A new column has to be added to one of them, or only its
        // separating blank appears.
        identity_column(c, ps) || scheduling_column(c, ps) || usage_column(c, ps) ||
            text_column(c, ps, tty, last);
    }
    putc_unlocked('\n', out);
}

}  // namespace tasklist
