// The header and line printers of the standard formats and of the -o columns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/procfs/procfs_records.h"
#include "tasklist/format_table.h"
#include "tasklist/formatters.h"
#include "tasklist/names.h"

namespace tasklist {

// What the printers need to know about the run.
struct printer {
    std::FILE* out = stdout;
    // Standard format switches.
    bool f = false, l = false, j = false, c = false, y = false, L = false, P = false;
    std::vector<format_entry> table;  // the format table; columns point into it
    column_list columns;  // the -o columns; when not empty they replace the standard formats
    int pid_width = 5;
    uint64_t kb_per_page = 4;
    name_cache names;
    time_cache start_clock, elapsed_clock;

    // The header line, printed once before the scan.
    void header();
    // One line for the record (its representative LWP being the one to show)
    // and the terminal name; the zombie form when the record has no LWPs.
    void line(const procfs::psinfo_t& ps, const char* tty);

  private:
    void column_header();
    void column_line(const procfs::psinfo_t& ps, const char* tty);
    bool identity_column(const column& c, const procfs::psinfo_t& ps);
    bool scheduling_column(const column& c, const procfs::psinfo_t& ps);
    bool usage_column(const column& c, const procfs::psinfo_t& ps);
    bool text_column(const column& c, const procfs::psinfo_t& ps, const char* tty, bool last);
    void standard_header();
    void standard_line(const procfs::psinfo_t& ps, const char* tty);
    void standard_zombie(const procfs::psinfo_t& ps);
    void standard_leading(const procfs::psinfo_t& ps);
};

}  // namespace tasklist
