// qdb: a small modular debugger that loads modules and runs their commands on a target image.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command/command.h"
#include "platform/modsearch/modsearch.h"
#include "platform/qdb/host/command_line.h"
#include "platform/qdb/host/modules.h"
#include "platform/qdb/host/target_calls.h"
#include "platform/qdb/host/target_image.h"

#ifndef QDB_MODULE_DIR
// The directory load tries last; a build may define its own value.
#define QDB_MODULE_DIR "/usr/local/lib/vx7us/qdb"
#endif
#ifndef QDB_MODULE_SUBDIR
// Relative to the tree that holds the program, unlike the absolute path above.
#define QDB_MODULE_SUBDIR "lib/vx7us/qdb"
#endif

namespace {

// Turns options into a debugging session and maps its result to an exit status. main parses the
// options, reads the image, publishes a session that points at it, loads the modules into a
// command table and then feeds lines to run_line, from -e if given or else from standard input. A
// bad image or module ends the program before any command runs, while a failed command only marks
// the run as failed and the next line still runs. main returns through command::end_output on all
// its paths.
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

void usage() {
    std::fputs("usage: qdb [-m module]... [-e command]... image\n", stderr);
}

// "qdb: text" (and ": the error text" when `err` is not 0), after what the commands
// printed so far.
void warn(const std::string& text, int err = 0) {
    command::flush_output();
    command::report(err, "%s", text.c_str());
}

bool read_image(const char* path, qdb::target_image& image) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved before the message string is built, as an allocation could change errno.
        const int err = errno;
        warn(std::string("cannot read ") + path, err);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        const int err = errno;
        warn(std::string("cannot read ") + path, err);
        return false;
    }
    qdb::image_error err;
    if (!image.parse(text.str(), err)) {
        warn(std::string(path) + ":" + std::to_string(err.line) + ": " + err.message);
        return false;
    }
    return true;
}

bool load(const std::string& spec, qdb::command_table& table) {
    // Modules named without a path: QDB_MODULE_PATH when set, else the module directory
    // of the tree this program is in (installed, or the build tree's lib), then the
    // configured one.
    const std::optional<std::string> found = modsearch::find(
        spec, modsearch::search_path("QDB_MODULE_PATH", QDB_MODULE_SUBDIR, QDB_MODULE_DIR));
    if (!found) {
        warn("cannot find module " + spec);
        return false;
    }
    const std::string& path = *found;
    std::string why;
    const qdb_modinfo_t* info = qdb::load_module(path, why);
    if (info == nullptr) {
        warn("cannot load module " + spec + ": " + why);
        return false;
    }
    // With no slash find_last_of gives npos, and npos + 1 is 0, so the whole path is kept;
    // "lib/plenv.so" becomes "plenv" after the suffix is cut.
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.ends_with(".so")) name.resize(name.size() - 3);
    // A name clash is only a warning: the earlier definition stays and the module still counts as
    // loaded.
    for (const auto& cmd : table.add(*info, name))
        warn(name + ": command ::" + cmd + " is already defined");
    return true;
}

void list_commands(const qdb::command_table& table) {
    for (const auto& [name, e] : table.all())
        std::printf("%-24s - %s (%s)\n", name.c_str(), e.cmd->qc_descr ? e.cmd->qc_descr : "",
                    e.module.c_str());
}

enum class outcome { ok, failed, quit };

// Runs one command line.
outcome run_line(const std::string& text, const qdb::command_table& table) {
    qdb::command_line cl;
    switch (qdb::parse_command_line(text, cl)) {
        case qdb::line_status::blank:
            return outcome::ok;
        case qdb::line_status::no_command:
            warn("syntax error: " + text);
            return outcome::failed;
        case qdb::line_status::bad_address:
            warn("invalid address: " + text.substr(0, text.find("::")));
            return outcome::failed;
        case qdb::line_status::ok:
            break;
    }
    // Built-in names are tested before the table, so a module command called quit, q or cmds
    // cannot be reached.
    if (cl.name == "quit" || cl.name == "q") return outcome::quit;
    if (cl.name == "cmds") {
        list_commands(table);
        return outcome::ok;
    }
    const qdb::command_entry* e = table.find(cl.name);
    if (e == nullptr) {
        warn("unknown command: ::" + cl.name);
        return outcome::failed;
    }
    // A word that reads fully as a number is passed as a value, any other as a string: "0x10"
    // gives 16, "-v" stays text.
    std::vector<qdb_arg_t> argv(cl.args.size());
    for (size_t i = 0; i < cl.args.size(); ++i) {
        uint64_t v;
        if (qdb::argument_value(cl.args[i], v)) {
            argv[i].a_type = QDB_ARG_VALUE;
            argv[i].a_un.a_val = v;
        } else {
            argv[i].a_type = QDB_ARG_STRING;
            // Points into cl, which is destroyed when run_line returns, so a command must copy a
            // string it wants to keep.
            argv[i].a_un.a_str = cl.args[i].c_str();
        }
    }
    // The flag tells an explicit address 0 from none, as cl.address is 0 in both cases.
    const unsigned flags = cl.has_address ? QDB_ADDR_GIVEN : 0;
    const int rc = e->cmd->qc_func(cl.address, flags, static_cast<int>(argv.size()), argv.data());
    if (rc == QDB_CMD_OK) return outcome::ok;
    if (rc == QDB_CMD_USAGE) {
        const char* u = e->cmd->qc_usage;
        warn("usage: ::" + cl.name + (u != nullptr && *u ? std::string(" ") + u : ""));
        if (e->cmd->qc_help != nullptr) e->cmd->qc_help();
    }
    return outcome::failed;
}

}  // namespace

int main(int argc, char** argv) {
    command::set_name("qdb");
    std::vector<std::string> modules, commands;
    int c;
    while ((c = getopt(argc, argv, "m:e:")) != -1) {
        switch (c) {
            case 'm':
                modules.emplace_back(optarg);
                break;
            case 'e':
                commands.emplace_back(optarg);
                break;
            default:
                usage();
                return command::end_output(exit_usage);
        }
    }
    if (argc - optind != 1) {
        usage();
        return command::end_output(exit_usage);
    }

    qdb::target_image image;
    if (!read_image(argv[optind], image)) return command::end_output(exit_failure);
    qdb::session session;
    session.target = &image;
    // Set before the modules load, so their init functions already run with a session in place.
    qdb::set_session(&session);

    qdb::command_table table;
    for (const auto& m : modules)
        if (!load(m, table)) return command::end_output(exit_failure);

    // Once set it stays set, so a later success or quit does not turn the exit status back to 0.
    bool failed = false;
    auto run = [&](const std::string& line) {
        const outcome o = run_line(line, table);
        if (o == outcome::failed) failed = true;
        return o != outcome::quit;
    };
    if (!commands.empty()) {
        for (const auto& cmd : commands)
            if (!run(cmd)) break;
    } else {
        std::string line;
        while (std::getline(std::cin, line))
            if (!run(line)) break;
    }
    // The session and image are locals of main, so the registration is withdrawn before they are
    // destroyed.
    qdb::set_session(nullptr);
    return command::end_output(failed ? exit_failure : 0);
}
