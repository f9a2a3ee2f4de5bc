// The format table of the -o columns and the list of columns a run prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tasklist {

// The columns, in the order of the format table.
enum class col {
    user,
    ruser,
    group,
    rgroup,
    uid,
    ruid,
    gid,
    rgid,
    pid,
    ppid,
    pgid,
    sid,
    psr,
    lwp,
    nlwp,
    opri,
    pri,
    f,
    s,
    c,
    pcpu,
    pmem,
    osz,
    vsz,
    rss,
    nice,
    cls,
    stime,
    etime,
    time,
    tty,
    addr,
    wchan,
    fname,
    comm,
    args,
    taskid,
    projid,
    project,
    pset,
};

// One format table entry.
struct format_entry {
    const char* name;
    const char* header;
    int width;      // default width
    int min_width;  // a requested width is raised to this
    col id;
};

// The table of the forty columns; pid_width replaces the default width of
// pid, ppid, pgid and sid.
std::vector<format_entry> make_format_table(int pid_width);

// A column of the -o list.
struct column {
    const format_entry* fmt;
    std::string header;
    int width;
};

// The -o columns of a run.
struct column_list {
    std::vector<column> columns;
    bool any_header = false;  // some column has a non-empty header text
};

// Parses one -o argument into `list` using `table`. Unknown names are
// collected in `unknown`; naming lwp sets `wants_lwps`.
void parse_format(std::string_view arg, const std::vector<format_entry>& table, column_list& list,
                  std::vector<std::string>& unknown, bool& wants_lwps);

}  // namespace tasklist
