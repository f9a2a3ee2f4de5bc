// Option parsing, list resolution and the usage message.
#include "tasklist/command_line.h"

#include <grp.h>
#include <libintl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/command/command.h"

namespace tasklist {
namespace {

// Turns the argument vector into settings and printer switches, and later turns user and group
// names into IDs. parse_command_line() offers each letter to take_switch(), then take_argument(),
// and what both refuse goes to bad_option(). Switches are counted rather than set, and bad input
// is reported and counted while parsing goes on, so one run shows all its messages.
// resolve_names() is a separate step that needs the name lists already filled. Message texts pass
// through gettext.
const char* _(const char* s) {
    return gettext(s);
}

// Appends the numeric items of one argument to the list, so a repeated option adds to the earlier
// ones. A bad item is reported, counted and skipped, and the items after it are still read.
void add_ids(const char* arg, char option, std::vector<int32_t>& list, settings& s) {
    for (const auto& item : list_items(arg)) {
        if (!numeric_item(item)) {
            const char* msg =
                option == 'p' ? _("tasklist: %s is an invalid non-numeric argument for -p option\n")
                : option == 's'
                    ? _("tasklist: %s is an invalid non-numeric argument for -s option\n")
                    : _("tasklist: %s is an invalid non-numeric argument for -g option\n");
            // The translated text is itself the format string, so a translation has to keep
            // exactly one %s.
            std::fprintf(stderr, msg, item.c_str());
            ++s.invalid_items;
            continue;
        }
        list.push_back(item_value(item));
    }
}

// The ID 0 only fills the place until resolve_names() has run; before that it must not be used, as
// 0 is also the ID of root.
void add_names(const char* arg, std::vector<name_entry>& list) {
    for (const auto& item : list_items(arg)) list.push_back(name_entry{item, 0});
}

bool all_digits(const std::string& s) {
    return numeric_item(s);
}

// Keeps the entries found in the database, with its ID and name.
bool resolve(std::vector<name_entry>& list, bool groups) {
    bool ok = true;
    std::vector<name_entry> kept;
    for (auto& e : list) {
        const char* name = nullptr;
        uint32_t id = 0;
        // A leading digit selects lookup by number for groups. For users the whole item must be
        // numeric, so a user called 4ever is still looked up by name.
        bool digit = !e.name.empty() && e.name[0] >= '0' && e.name[0] <= '9';
        uint32_t value = 0;
        if (groups) {
            struct group* gr = !digit                    ? ::getgrnam(e.name.c_str())
                               : id_value(e.name, value) ? ::getgrgid(static_cast<gid_t>(value))
                                                         : nullptr;
            if (gr) name = gr->gr_name, id = gr->gr_gid;
        } else {
            struct passwd* pw = !digit || !all_digits(e.name) ? ::getpwnam(e.name.c_str())
                                : id_value(e.name, value) ? ::getpwuid(static_cast<uid_t>(value))
                                                          : nullptr;
            if (pw) name = pw->pw_name, id = pw->pw_uid;
        }
        if (!name) {
            std::fprintf(
                stderr,
                groups ? _("tasklist: unknown group %s\n") : _("tasklist: unknown user %s\n"),
                e.name.c_str());
            ok = false;
            continue;
        }
        // The name points into storage that the next database lookup may overwrite, so it is
        // copied here. At most ten characters are kept: administrator becomes administra.
        kept.push_back(name_entry{std::string(name).substr(0, 10), id});
    }
    // The swap happens even after a failure, so the caller's list then holds just the entries that
    // were found.
    list.swap(kept);
    return ok;
}

}  // namespace

void usage() {
    std::fprintf(stderr, _("usage: %s\n%s\n%s\n%s\n%s\n%s\n%s\n"),
                 _("tasklist [ -aAdeflcjLPy ] [ -o format ] [ -t termlist ]"),
                 _("\t[ -u userlist ] [ -U userlist ] [ -G grouplist ]"),
                 _("\t[ -p proclist ] [ -g pgrplist ] [ -s sidlist ]"),
                 _("  'format' is one or more of:"),
                 _("\tuser ruser group rgroup uid ruid gid rgid pid ppid pgid sid taskid"),
                 _("\tpri opri pcpu pmem vsz rss osz nice class time etime stime"),
                 _("\tf s c lwp nlwp psr tty addr wchan fname comm args projid project pset"));
}

namespace {

// A selection or format switch: false when `ch` is none of them.
bool take_switch(int ch, settings& s) {
    switch (ch) {
        case 'e':
        case 'A':
            ++s.e;
            break;
        case 'a':
            ++s.a;
            break;
        case 'd':
            ++s.d;
            break;
        case 'f':
            ++s.f;
            break;
        case 'l':
            ++s.l;
            break;
        case 'j':
            ++s.j;
            break;
        case 'c':
            ++s.c;
            break;
        case 'y':
            ++s.y;
            break;
        case 'L':
            ++s.L;
            break;
        case 'P':
            ++s.P;
            break;
        default:
            return false;
    }
    return true;
}

// The columns of one -o argument.
void take_format(const char* arg, settings& s, printer& out) {
    std::vector<std::string> unknown;
    bool lwps = false;
    try {
        // The new columns point at entries of out.table, so the table must be filled before
        // parsing and must not be resized or replaced while the columns are in use.
        parse_format(arg, out.table, out.columns, unknown, lwps);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, _("tasklist: malloc() for output format failed, %s\n"),
                     std::strerror(ENOMEM));
        command::finish(1);
    }
    for (const auto& name : unknown) {
        std::fprintf(stderr, _("tasklist: unknown output format: -o %s\n"), name.c_str());
        ++s.errors;
    }
    // Naming lwp in a format has the same effect as giving -L.
    if (lwps) ++s.L;
}

// An option with an argument (a list, a format, the ignored name list): false when `ch`
// is none of them.
bool take_argument(int ch, const char* arg, settings& s, printer& out) {
    switch (ch) {
        case 'n':
            // getopt has already consumed the argument of -n; it is dropped, and the warning does
            // not count as an error.
            std::fputs(_("tasklist: warning: -n option ignored\n"), stderr);
            break;
        case 't':
            ++s.t;
            for (const auto& item : list_items(arg)) s.terms.push_back(terminal_item(item));
            break;
        case 'p':
            ++s.p;
            add_ids(arg, 'p', s.pids, s);
            break;
        case 'g':
            ++s.g;
            add_ids(arg, 'g', s.pgids, s);
            break;
        case 's':
            ++s.s;
            add_ids(arg, 's', s.sids, s);
            break;
        case 'u':
            ++s.u;
            add_names(arg, s.users);
            break;
        case 'U':
            ++s.U;
            add_names(arg, s.rusers);
            break;
        case 'G':
            ++s.G;
            add_names(arg, s.groups);
            break;
        case 'o':
            take_format(arg, s, out);
            break;
        default:
            return false;
    }
    return true;
}

// A letter getopt did not take: unknown, or without its argument.
void bad_option(settings& s) {
    // strchr also finds the terminating null, so an optopt of 0 has to be excluded first. The
    // letters must match those followed by a colon in the getopt string: -p without a list is told
    // that it needs an argument, -z that it is illegal.
    if (optopt && std::strchr("tpguUGnso", optopt))
        std::fprintf(stderr, _("tasklist: option requires an argument -- %c\n"), optopt);
    else
        std::fprintf(stderr, _("tasklist: illegal option -- %c\n"), optopt);
    ++s.errors;
}

}  // namespace

bool parse_command_line(int argc, char** argv, settings& s, printer& out) {
    int ch;
    ::opterr = 0;
    // The leading + makes getopt stop at the first operand instead of moving operands to the end.
    while ((ch = ::getopt(argc, argv, "+jlfceAadLPyt:p:g:u:U:G:n:s:o:")) != -1) {
        if (!take_switch(ch, s) && !take_argument(ch, optarg, s, out)) bad_option(s);
    }
    // The program takes no operands, so a leftover word counts as an error, without a message of
    // its own.
    if (optind < argc) ++s.errors;
    // Copied only after the loop, when the counts are final, including an L raised by an lwp
    // column.
    out.f = s.f, out.l = s.l, out.j = s.j, out.c = s.c, out.y = s.y, out.L = s.L, out.P = s.P;
    return s.errors == 0 && s.invalid_items == 0;
}

bool resolve_names(settings& s) {
    bool ok = true;
    // &= does not short-circuit, so the later lists are still resolved, and their unknown names
    // reported, after an earlier one has failed.
    if (s.u) ok &= resolve(s.users, false);
    if (s.U) ok &= resolve(s.rusers, false);
    if (s.G) ok &= resolve(s.groups, true);
    return ok;
}

}  // namespace tasklist
