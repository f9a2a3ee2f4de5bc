// The header and data lines of the user-defined (-o) format.
#include <cstring>
#include <string>

#include "printer.h"
#include "put.h"

namespace tasklist {
namespace {

bool text_column(col id) {
    return id == col::fname || id == col::comm || id == col::args;
}

const char* CLEAN_BLANKS = " \t\r\v\f\n";

std::string class_name(const procfs::lwpsinfo_t& lwp) {
    return std::string(lwp.pr_clname, strnlen(lwp.pr_clname, sizeof lwp.pr_clname));
}

}  // namespace

void printer::header() {
    if (!columns.columns.empty())
        column_header();
    else
        standard_header();
}

void printer::line(const procfs::psinfo_t& ps, const char* tty) {
    if (!columns.columns.empty())
        column_line(ps, tty);
    else if (ps.pr_nlwp == 0)
        standard_zombie(ps);
    else
        standard_line(ps, tty);
}

void printer::column_header() {
    if (!columns.any_header) return;
    const auto& cs = columns.columns;
    for (size_t i = 0; i < cs.size(); ++i) {
        const column& c = cs[i];
        if (i) std::fputc(' ', out);
        bool last = i + 1 == cs.size();
        if (c.fmt->id == col::tty)
            std::fprintf(out, "%-*s", c.width, c.header.c_str());
        else if (text_column(c.fmt->id))
            last ? std::fprintf(out, "%s", c.header.c_str())
                 : std::fprintf(out, "%-*s", c.width, c.header.c_str());
        else
            std::fprintf(out, "%*s", c.width, c.header.c_str());
    }
    std::fputc('\n', out);
}

void printer::column_line(const procfs::psinfo_t& ps, const char* tty) {
    const auto& cs = columns.columns;
    const procfs::lwpsinfo_t& lwp = ps.pr_lwp;
    for (size_t i = 0; i < cs.size(); ++i) {
        const column& c = cs[i];
        int w = c.width;
        bool last = i + 1 == cs.size();
        if (i) putc_unlocked(' ', out);
        switch (c.fmt->id) {
            case col::user:
            case col::ruser: {
                uint32_t id = c.fmt->id == col::user ? ps.pr_euid : ps.pr_uid;
                if (const char* n = names.user(id))
                    put_text(out, w, n);
                else
                    put_number(out, w, static_cast<int>(id));
                break;
            }
            case col::group:
            case col::rgroup: {
                uint32_t id = c.fmt->id == col::group ? ps.pr_egid : ps.pr_gid;
                if (const char* n = names.group(id))
                    put_text(out, w, n);
                else
                    put_number(out, w, static_cast<int>(id));
                break;
            }
            case col::uid:
                put_number(out, w, static_cast<int>(ps.pr_euid));
                break;
            case col::ruid:
                put_number(out, w, static_cast<int>(ps.pr_uid));
                break;
            case col::gid:
                put_number(out, w, static_cast<int>(ps.pr_egid));
                break;
            case col::rgid:
                put_number(out, w, static_cast<int>(ps.pr_gid));
                break;
            case col::pid:
                put_number(out, w, ps.pr_pid);
                break;
            case col::ppid:
                put_number(out, w, ps.pr_ppid);
                break;
            case col::pgid:
                put_number(out, w, ps.pr_pgid);
                break;
            case col::sid:
                put_number(out, w, ps.pr_sid);
                break;
            case col::psr:
                if (lwp.pr_bindpro == -1)
                    put_text(out, w, "-");
                else
                    put_number(out, w, lwp.pr_bindpro);
                break;
            case col::lwp:
                put_number(out, w, lwp.pr_lwpid);
                break;
            case col::nlwp:
                put_number(out, w, ps.pr_nlwp);
                break;
            case col::opri:
                put_number(out, w, lwp.pr_oldpri);
                break;
            case col::pri:
                put_number(out, w, lwp.pr_pri);
                break;
            case col::f: {
                unsigned long mask = w >= 8 ? 0xffffffffUL : (1UL << (4 * w)) - 1;
                std::fprintf(out, "%*lx", w,
                             static_cast<unsigned long>(static_cast<uint32_t>(ps.pr_flag)) & mask);
                break;
            }
            case col::s:
                put_char(out, w, lwp.pr_sname);
                break;
            case col::c:
                put_number(out, w, static_cast<int8_t>(lwp.pr_cpu));
                break;
            case col::pcpu:
                std::fputs(format_percent(ps.pr_pctcpu, w).c_str(), out);
                break;
            case col::pmem:
                std::fputs(format_percent(ps.pr_pctmem, w).c_str(), out);
                break;
            case col::osz:
                put_unsigned(out, w, static_cast<unsigned long>(ps.pr_size / kb_per_page));
                break;
            case col::vsz:
                put_unsigned(out, w, static_cast<unsigned long>(ps.pr_size));
                break;
            case col::rss:
                put_unsigned(out, w, static_cast<unsigned long>(ps.pr_rssize));
                break;
            case col::nice:
                if (lwp.pr_oldpri != 0)
                    put_number(out, w, lwp.pr_nice);
                else
                    std::fprintf(out, "%*.*s", w, w, class_name(lwp).c_str());
                break;
            case col::cls:
                std::fprintf(out, "%*.*s", w, w, class_name(lwp).c_str());
                break;
            case col::stime:
                std::fprintf(out, "%*.*s", w, w,
                             format_start(ps.pr_start, start_clock.now(), "%b_%d").c_str());
                break;
            case col::etime: {
                long s = static_cast<long>(elapsed_clock.now()) - rounded_seconds(ps.pr_start);
                put_text(out, w, format_duration(s).c_str());
                break;
            }
            case col::time:
                put_text(out, w, format_duration(rounded_seconds(ps.pr_time)).c_str());
                break;
            case col::tty:
                put_text_left(out, w, tty);
                break;
            case col::addr:
                std::fprintf(out, "%*lx", w, static_cast<unsigned long>(ps.pr_addr));
                break;
            case col::wchan:
                if (lwp.pr_wchan == 0)
                    std::fprintf(out, "%*.*s", w, w, "-");
                else
                    std::fprintf(out, "%*lx", w, static_cast<unsigned long>(lwp.pr_wchan));
                break;
            case col::fname: {
                // The process chose its name: it is cleaned like the arguments.
                char name[sizeof ps.pr_fname + 1] = {};
                std::memcpy(name, ps.pr_fname, sizeof ps.pr_fname);
                clean_args(name, sizeof name);
                int n = fit_width(name, sizeof ps.pr_fname, w);
                last ? std::fprintf(out, "%-.*s", n, name)
                     : std::fprintf(out, "%-*.*s", w, n, name);
                break;
            }
            case col::comm:
            case col::args: {
                char area[sizeof ps.pr_psargs];
                std::memcpy(area, ps.pr_psargs, sizeof area);
                if (c.fmt->id == col::comm) {
                    area[sizeof area - 1] = '\0';
                    area[std::strcspn(area, CLEAN_BLANKS)] = '\0';
                }
                clean_args(area, sizeof area);
                // Like "%-*.*s": at most n bytes, blanks up to the width.
                size_t n = strnlen(area, static_cast<size_t>(fit_width(area, sizeof area, w)));
                fwrite_unlocked(area, 1, n, out);
                if (!last) put_blanks(out, static_cast<long>(w) - static_cast<long>(n));
                break;
            }
            case col::taskid:
                put_number(out, w, ps.pr_taskid);
                break;
            case col::projid:
                put_number(out, w, ps.pr_projid);
                break;
            case col::project:
                if (const char* n = names.project(ps.pr_projid))
                    put_text(out, w, n);
                else
                    put_text(out, w, "---");
                break;
            case col::pset:
                if (lwp.pr_bindpset == -1)
                    std::fprintf(out, "%*s", w, "-");
                else
                    put_number(out, w, lwp.pr_bindpset);
                break;
        }
    }
    putc_unlocked('\n', out);
}

}  // namespace tasklist
