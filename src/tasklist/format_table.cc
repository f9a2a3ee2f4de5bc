// The format table and the parsing of -o arguments into columns.
#include "tasklist/format_table.h"

namespace tasklist {
namespace {

// Supplies the known -o columns and turns -o arguments into the columns to print. parse_format()
// looks each name up in the table and appends to the caller's list, so several -o arguments build
// one list in the order given. The columns keep pointers into the table, which therefore has to
// outlive them and stay in place. Names that are not found are handed back for the caller to
// report.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::vector<format_entry> make_format_table(int p) {
    return {
        {"user", "USER", 8, 8, col::user},
        {"ruser", "RUSER", 8, 8, col::ruser},
        {"group", "GROUP", 8, 8, col::group},
        {"rgroup", "RGROUP", 8, 8, col::rgroup},
        {"uid", "UID", 5, 5, col::uid},
        {"ruid", "RUID", 5, 5, col::ruid},
        {"gid", "GID", 5, 5, col::gid},
        {"rgid", "RGID", 5, 5, col::rgid},
        {"pid", "PID", p, 5, col::pid},
        {"ppid", "PPID", p, 5, col::ppid},
        {"pgid", "PGID", p, 5, col::pgid},
        {"sid", "SID", p, 5, col::sid},
        {"psr", "PSR", 3, 2, col::psr},
        {"lwp", "LWP", 6, 2, col::lwp},
        {"nlwp", "NLWP", 4, 2, col::nlwp},
        {"opri", "PRI", 3, 2, col::opri},
        {"pri", "PRI", 3, 2, col::pri},
        {"f", "F", 2, 2, col::f},
        {"s", "S", 1, 1, col::s},
        {"c", "C", 2, 2, col::c},
        {"pcpu", "%CPU", 4, 4, col::pcpu},
        {"pmem", "%MEM", 4, 4, col::pmem},
        {"osz", "SZ", 4, 4, col::osz},
        {"vsz", "VSZ", 4, 4, col::vsz},
        {"rss", "RSS", 4, 4, col::rss},
        {"nice", "NI", 2, 2, col::nice},
        {"class", "CLS", 4, 2, col::cls},
        {"stime", "STIME", 8, 8, col::stime},
        {"etime", "ELAPSED", 11, 7, col::etime},
        {"time", "TIME", 11, 5, col::time},
        {"tty", "TT", 7, 7, col::tty},
        {"addr", "ADDR", 16, 8, col::addr},
        {"wchan", "WCHAN", 16, 8, col::wchan},
        {"fname", "COMMAND", 8, 8, col::fname},
        {"comm", "COMMAND", 80, 8, col::comm},
        {"args", "COMMAND", 80, 80, col::args},
        {"taskid", "TASKID", 5, 5, col::taskid},
        {"projid", "PROJID", 5, 5, col::projid},
        {"project", "PROJECT", 8, 8, col::project},
        {"pset", "PSET", 3, 3, col::pset},
    };
}

void parse_format(std::string_view arg, const std::vector<format_entry>& table, column_list& list,
                  std::vector<std::string>& unknown, bool& wants_lwps) {
    size_t i = 0;
    while (i < arg.size()) {
        while (i < arg.size() && (arg[i] == ',' || blank(arg[i]))) ++i;
        if (i >= arg.size()) break;
        // A name ends at a comma, a blank or an equals sign, so "uid ruid,gid" gives three
        // columns.
        size_t s = i;
        while (i < arg.size() && arg[i] != ',' && arg[i] != '=' && !blank(arg[i])) ++i;
        std::string_view name = arg.substr(s, i - s);
        bool has_header = false;
        std::string_view header;
        int requested = 0;
        if (i < arg.size() && arg[i] == '=') {
            // The rest of the argument is the header text.
            std::string_view rest = arg.substr(i + 1);
            // The width is taken before the blanks are trimmed, so they can widen a column: "pid=
            // ,args" asks for width 6 though its header is the five characters ",args".
            requested = static_cast<int>(rest.size());
            while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
            while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
            header = rest;
            has_header = true;
            // The header takes everything up to the end, commas included, so a column after it
            // needs its own -o. Moving to the end also ends the loop when the name before the
            // equals sign is empty.
            i = arg.size();
        }
        const format_entry* fmt = nullptr;
        for (const auto& e : table)
            if (name == e.name) {
                fmt = &e;
                break;
            }
        if (!fmt) {
            unknown.emplace_back(name);
            // An unknown name is skipped together with its header text, and the names after it are
            // still parsed.
            continue;
        }
        if (fmt->id == col::lwp) wants_lwps = true;
        column c;
        c.fmt = fmt;
        c.header = has_header ? std::string(header) : std::string(fmt->header);
        // With no text after the equals sign the default width applies. "pid=PROCESS" gives 7,
        // while "comm=CMD" asks for 3 and is raised to the minimum of 8.
        c.width = requested ? requested : fmt->width;
        if (c.width < fmt->min_width) c.width = fmt->min_width;
        // Never reset here: one column with header text is enough, and it stays false only when
        // all headers are empty, as with -o pid= -o args=.
        if (!c.header.empty()) list.any_header = true;
        list.columns.push_back(std::move(c));
    }
}

}  // namespace tasklist
