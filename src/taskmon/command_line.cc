// The command line: options, lists, operands and their combinations.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/project/project.h"
#include "taskmon/messages.h"
#include "taskmon/taskmon.h"

namespace taskmon {
namespace {

// Calls f for each item of a list split at commas and spaces (also tabs).
template <class F>
void each_item(const char* arg, const char* seps, F f) {
    std::string s(arg);
    size_t at = 0;
    // The bound includes s.size(), so an empty rest after a last separator ends the loop in one
    // more round without a call.
    while (at <= s.size()) {
        size_t end = s.find_first_of(seps, at);
        if (end == std::string::npos) end = s.size();
        // Empty items are skipped, so "1,,2" makes two calls. The string is a temporary: the
        // pointer given to f is valid only during that call, and f must copy what it wants to
        // keep.
        if (end > at) f(s.substr(at, end - at).c_str());
        at = end + 1;
    }
}

void add_numbers(id_list& l, const char* arg) {
    each_item(arg, ", \t", [&](const char* item) { l.add_element(Atoi(item)); });
}

void add_psets(id_list& l, const char* arg) {
    bool first = true;
    each_item(arg, ", \t", [&](const char* item) {
        int64_t v = Atoi(item);
        if (v == 0) v = -1;  // not bound to any set
        // Repeats are dropped from the second item on, after 0 has become -1: "0,0,2" adds -1 and
        // 2. The first item of an argument is appended without a lookup.
        if (!first && !l.empty() &&
            std::find(l.items().begin(), l.items().end(), v) != l.items().end())
            return;
        l.add_element(v);
        first = false;
    });
}

void add_projects(id_list& l, const char* arg) {
    each_item(arg, ", \t", [&](const char* item) {
        // The name is tried first, so a project whose name is made of digits wins over the project
        // with that number. A negative result means no such name, and the item is then read as an
        // ID.
        int32_t id = project::project_id_by_name(item);
        l.add_element(id >= 0 ? id : Atoi(item));
    });
}

}  // namespace

void check_combinations(settings& s, int n1, int n2, bool have_n) {
    // True for -t with none of -a, -T and -J, where there are no process rows to size. Then "-n 5"
    // sets the total rows to 5, while with -a "-n 5,3" sets 5 process rows and 3 total rows.
    bool alone = s.users_alone && !s.total_under;
    if (have_n) {
        if (alone) {
            if (n1 == 0) Die("invalid argument for -n\n");
            s.total_rows = n1;
        } else {
            if (n1 == 0 || n2 == 0) Die("invalid argument for -n\n");
            s.proc_rows = n1;
            s.total_rows = n2;
        }
    }
    if (alone && s.kind == report_kind::microstate) Die("-t option cannot be used with -v or -m\n");
    if (s.total_under && s.kind == report_kind::none)
        Die("-t option cannot be used with -a, -T, and -J\n");
    // Both -t and -a set users, which is why the message names the two.
    if (s.users && (s.tasks || s.projects)) Die("options -t or -a cannot be used with -J or -T\n");
    if (s.tasks && s.projects) Die("-T option cannot be used with -J\n");
}

namespace {

// The numbers of -n as given.
struct rows_option {
    // Zero is refused by check_combinations, so a missing second number must be filled in before
    // that call.
    int n1 = 0, n2 = 0;
    bool given = false, n2_given = false;
};

// An option that says what is shown and how: false when `c` is none of them.
bool take_display_option(int c, settings& s) {
    switch (c) {
        case 'v':
            s.kind = report_kind::microstate;
            break;
        case 'm':
            s.kind = report_kind::microstate;
            s.msacct = true;
            break;
        case 't':
            s.kind = report_kind::none;
            s.users = true;
            // Keeps -t apart from -a, which sets users as well. check_combinations needs the
            // difference to tell which rows -n means.
            s.users_alone = true;
            break;
        case 'a':
            s.users = true;
            s.total_under = true;
            break;
        case 'T':
            s.tasks = true;
            s.total_under = true;
            break;
        case 'J':
            s.projects = true;
            s.total_under = true;
            break;
        case 'c':
            s.screen = false;
            s.window_sized = false;
            break;
        case 'R':
            s.realtime = true;
            break;
        case 'L':
            s.lwps = true;
            break;
        default:
            return false;
    }
    return true;
}

void take_rows(const char* arg, settings& s, rows_option& n) {
    n.given = true;
    // Rows given by hand replace sizing by the window.
    s.window_sized = false;
    int at = 0;
    // Only commas separate here, unlike the filter lists. The position picks the target, so a
    // third item is converted but stored nowhere.
    each_item(arg, ",", [&](const char* item) {
        int64_t v = Atoi(item);
        if (at == 0) n.n1 = static_cast<int>(v);
        if (at == 1) {
            n.n2 = static_cast<int>(v);
            n.n2_given = true;
        }
        ++at;
    });
}

// An option with an argument: a filter list, the rows or the sort key; false when `c` is
// none of them.
bool take_argument_option(int c, const char* arg, settings& s, rows_option& n) {
    switch (c) {
        case 'u':
            each_item(arg, ", \t", [&](const char* item) { s.euids.add_uid(item); });
            break;
        case 'U':
            each_item(arg, ", \t", [&](const char* item) { s.ruids.add_uid(item); });
            break;
        case 'n':
            take_rows(arg, s, n);
            break;
        case 'p':
            add_numbers(s.pids, arg);
            break;
        case 'P':
            add_numbers(s.cpus, arg);
            break;
        case 'C':
            add_psets(s.psets, arg);
            break;
        case 'j':
            add_projects(s.projects_list, arg);
            break;
        case 'k':
            add_numbers(s.tasks_list, arg);
            break;
        case 's':
            s.key = arg;
            // -s and -S write the same key and order, so the last one given decides. With -1
            // list_compare ranks larger keys first, with 1 smaller ones.
            s.order = -1;
            break;
        case 'S':
            s.key = arg;
            s.order = 1;
            break;
        default:
            return false;
    }
    return true;
}

// The interval and the counter.
void take_operands(int count, char** operands, settings& s) {
    if (count > 2) Usage();
    if (count >= 1) s.interval = static_cast<unsigned>(Atoi(operands[0]));
    if (count == 2) {
        int64_t reports = Atoi(operands[1]);
        // Only an explicit zero is refused; without the operand s.count keeps its earlier value.
        if (reports == 0) Die("invalid counter value\n");
        s.count = reports;
    }
}

}  // namespace

void parse_command_line(int argc, char** argv, settings& s) {
    rows_option n;
    int c;
    ::opterr = 0;
    // A colon marks an option with an argument. Each letter here must have its case in one of the
    // two functions below, or the option ends in Usage.
    while ((c = ::getopt(argc, argv, "vcmaRLtu:U:n:p:C:P:s:S:j:k:TJ")) != -1) {
        // Options without an argument are taken by the first function, so the second one sees its
        // own letters with ::optarg set. The '?' that getopt returns for an unknown option or a
        // missing argument matches neither and reaches Usage.
        if (!take_display_option(c, s) && !take_argument_option(c, ::optarg, s, n)) Usage();
    }
    // Only the process rows given: the total rows keep their default.
    if (n.given && !n.n2_given) n.n2 = s.total_rows;
    // Runs after the loop because options may come in any order, and what -n means depends on the
    // others.
    check_combinations(s, n.n1, n.n2, n.given);
    // When getopt is done, ::optind is the index of the first operand.
    take_operands(argc - ::optind, argv + ::optind, s);
}

}  // namespace taskmon
