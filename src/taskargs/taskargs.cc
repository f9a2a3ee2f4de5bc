// taskargs's command line, operand loop and listings.
#include "taskargs/taskargs.h"

#include <elf.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <new>

#include "platform/command/command.h"
#include "platform/grip/grip.h"
#include "platform/grip/tool_lines.h"
#include "taskargs/aux_names.h"
#include "taskargs/fatal.h"
#include "taskargs/target_locale.h"
#include "taskargs/target_strings.h"

namespace taskargs {
namespace {

// Turns the command line into one set of options and passes the operands to show() in order.
// show() copies what it needs out of the target while holding it, lets go, and only then derives
// the locale, sets up a display and prints. The list functions therefore work on copies and need
// no handle. An operand that cannot be examined does not stop the loop but makes the exit status
// 1; a fatal error or lack of memory ends the run.
struct options {
    bool args = false, env = false, auxv = false, ascii = false;
    int gflag = 0;
};

int usage() {
    const char* prog = command::name();
    std::fprintf(stderr,
                 "usage:  %s [-acexF] { pid | core } ...\n"
                 "  (show process arguments and environment)\n"
                 "  -a: show process arguments (default)\n"
                 "  -c: interpret characters as 7-bit ascii regardless of locale\n"
                 "  -e: show environment variables\n"
                 "  -x: show aux vector entries\n"
                 "  -F: force grabbing of the target process\n",
                 prog);
    return 2;
}

// With null_ends a null address ends the listing, as for the environment; without it the entry
// prints as <NULL> and the listing goes on, as for argv. An entry with an address but no readable
// string shows the address in `width` hex digits.
void list_strings(const char* label, const string_list& list, const display& d, int width,
                  bool null_ends) {
    for (size_t i = 0; i < list.addrs.size(); ++i) {
        if (list.addrs[i] == 0 && null_ends) return;
        std::printf("%s[%zu]: ", label, i);
        if (list.addrs[i] == 0)
            std::printf("<NULL>\n");
        else if (list.strings[i])
            std::printf("%s\n", d.show(*list.strings[i]).c_str());
        else
            std::printf("<0x%0*lx>\n", width, static_cast<unsigned long>(list.addrs[i]));
    }
}

// The caller must have checked that t.auxv is set. aux_strings runs parallel to it, so one index
// serves both.
void list_auxv(const target_strings& t, const display& d, int width) {
    for (size_t i = 0; i < t.auxv->size(); ++i) {
        const grip_auxv_t& a = (*t.auxv)[i];
        aux_entry e = aux_entry_for(a.a_type);
        char name[32];  // at most 31 characters of the name
        if (e.name)
            std::snprintf(name, sizeof name, "%s", e.name);
        else
            std::snprintf(name, sizeof name, "%ld", static_cast<long>(a.a_type));
        std::optional<std::string> str = t.aux_strings[i];
        if (str) str = d.show(*str);
        std::printf("%-*s 0x%0*lx %s\n", 15, name, width, static_cast<unsigned long>(a.a_val),
                    aux_decode(e.decode, a.a_val, str).c_str());
    }
}

// Shows one operand; false when it could not be examined.
bool show(const char* arg, const options& opt) {
    int err = 0;
    procfs::psinfo_t psinfo;
    if (grip_arg_psinfo(arg, GRIP_ARG_ANY, &psinfo, &err) != 0) {
        grip_tool::cannot_examine(arg, err);
        return false;
    }
    // Tested before the grab. A process whose main thread ended while others run still counts
    // threads here and is listed in full.
    if (psinfo.pr_nlwp == 0) {
        std::printf("%d: <defunct>\n", psinfo.pr_pid);
        return true;
    }
    if (psinfo.pr_size == 0 && psinfo.pr_rssize == 0) {
        std::printf("%d: %s\n", psinfo.pr_pid, grip_unctrl_psinfo(&psinfo));
        return true;
    }
    grip_holder h = grip_tool::grab(arg, opt.gflag);
    if (!h) return false;
    target_strings t;
    t.is64 = grip_status(h.get())->pr_dmodel == procfs::PR_MODEL_LP64;
    // Read again now that the target is held: it may have changed since the first look, and the
    // vector addresses must belong to the memory read below.
    psinfo = *grip_psinfo(h.get());
    bool ok = false;
    // Read even without -e, since the target's locale is derived from it.
    t.env = read_env(h.get(), psinfo, t.is64, &ok);
    // read_env() returns an empty list on failure too; the reset keeps that apart from an
    // environment that is really empty.
    if (!ok) t.env.reset();
    if (opt.args) {
        t.args = read_args(h.get(), psinfo, t.is64, &ok);
        if (!ok) t.args.reset();
    }
    // A failed read leaves t.auxv unset, which the check before list_auxv() relies on.
    if (opt.auxv) read_auxv(h.get(), t);
    bool is_core = grip_state(h.get()) == GRIP_DEAD;
    // Let go before printing, so that slow output does not keep the target held. The state above
    // has to be taken first.
    h.reset();

    std::string locale =
        derive_locale(t.env ? t.env->strings : std::vector<std::optional<std::string>>{});
    display d(locale, opt.ascii);
    std::string summary = d.show(psinfo.pr_psargs);
    if (is_core)
        std::printf("core '%s' of %d:\t%s\n", arg, psinfo.pr_pid, summary.c_str());
    else
        std::printf("%d:\t%s\n", psinfo.pr_pid, summary.c_str());
    int width = t.is64 ? 16 : 8;
    if (opt.args) {
        if (t.args)
            list_strings("argv", *t.args, d, width, false);
        else
            command::warnx("failed to read argv[]");
        // Separates sections only when another was asked for: -aex gives two blank lines, -a none.
        if (opt.env || opt.auxv) std::printf("\n");
    }
    if (opt.env) {
        if (t.env)
            list_strings("envp", *t.env, d, width, true);
        else
            command::warnx("failed to read envp[]");
        if (opt.auxv) std::printf("\n");
    }
    if (opt.auxv && t.auxv) list_auxv(t, d, width);
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "taskargs");
    options opt;
    opterr = 0;
    // The leading + stops at the first operand, so in "123 -e" the -e is an operand too.
    for (int c; (c = getopt(argc, argv, "+acexF")) != -1;) {
        switch (c) {
            case 'a':
                opt.args = true;
                break;
            case 'c':
                opt.ascii = true;
                break;
            case 'e':
                opt.env = true;
                break;
            case 'x':
                opt.auxv = true;
                break;
            case 'F':
                opt.gflag = GRIP_FORCE;
                break;
            default:
                return usage();
        }
    }
    if (optind >= argc) return usage();
    if (!opt.args && !opt.env && !opt.auxv) opt.args = true;
    bool failed = false, previous_failed = false;
    try {
        for (int i = optind; i < argc; ++i) {
            command::flush_output();
            if (i > optind && !previous_failed) std::printf("\n");
            previous_failed = !show(argv[i], opt);
            failed = failed || previous_failed;
        }
    } catch (const fatal& f) {
        // If the display's constructor threw, its destructor does not run, so a locale switched by
        // then is put back here.
        restore_locale();
        command::flush_output();
        std::fputs(f.what(), stderr);
        return command::end_output(1);
    } catch (const std::bad_alloc&) {
        restore_locale();
        command::flush_output();
        command::report(ENOMEM, "out of memory");
        return command::end_output(1);
    }
    return command::end_output(failed ? 1 : 0);
}

}  // namespace taskargs
