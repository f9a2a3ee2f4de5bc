// omend: a small event daemon host.  Loads event modules, feeds them events read from a
// file or generated, and unloads them again.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/command/command.h"
#include "platform/modsearch/modsearch.h"
#include "platform/omen/host/event_line.h"
#include "platform/omen/omend_module.h"

#ifndef OMEND_MODULE_DIR
#define OMEND_MODULE_DIR "/usr/local/lib/vx7us/omend"
#endif
#ifndef OMEND_MODULE_SUBDIR
#define OMEND_MODULE_SUBDIR "lib/vx7us/omend"
#endif

#define OMEND_EXPORT __attribute__((visibility("default")))

extern "C" {

OMEND_EXPORT char root_dir[1024] = "";

// A module's message, as the module wrote it, after the daemon's name and its level.
OMEND_EXPORT void omend_print(int level, const char* format, ...) {
    std::fprintf(stderr, "%s: ", command::name());
    if (level > 0) std::fprintf(stderr, "(%d) ", level);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

#ifdef OMEND_CAPTURE_SYSLOG
// The test host keeps what modules log in the file SYSLOG_CAPTURE, one message a line:
// through syslog, and through the checking variant that fortified code calls instead.
static void capture(int priority, const char* format, va_list ap) {
    const char* path = std::getenv("SYSLOG_CAPTURE");
    std::FILE* f = path ? std::fopen(path, "a") : nullptr;
    if (!f) return;
    std::fprintf(f, "<%d>", priority);
    std::vfprintf(f, format, ap);
    std::fputc('\n', f);
    std::fclose(f);
}

OMEND_EXPORT void syslog(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    capture(priority, format, ap);
    va_end(ap);
}

OMEND_EXPORT void __syslog_chk(int priority, int, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    capture(priority, format, ap);
    va_end(ap);
}
#endif

}  // extern "C"

namespace {

struct module {
    void* so;
    slm_mod_ops_t* ops;
    slm_fini_fn fini;
};

int usage() {
    std::fprintf(stderr,
                 "usage: omend [-R root] [-e file | -n count [-c class] [-s subclass]] "
                 "module ...\n");
    return 2;
}

// Hands one event to every module, again while a module says "try again".
void deliver(std::vector<module>& modules, omen_event_t* ev) {
    for (module& m : modules)
        while (m.ops->deliver_event(ev, 0) == 11) std::this_thread::yield();
}

// Events of the file (or standard input for "-"), one a line: class, subclass, payload.
// A line whose event would not fit a record is reported with its number and skipped; the
// result is false when the file cannot be read or a line was skipped.
bool feed_file(std::vector<module>& modules, const char* path) {
    std::FILE* f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "r");
    if (!f) {
        std::perror(path);
        return false;
    }
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    bool ok = true;
    for (long number = 1; (n = getline(&line, &cap, f)) > 0; ++number) {
        if (line[n - 1] == '\n') --n;
        omend::event_line e;
        switch (omend::parse_event_line(std::string_view(line, static_cast<size_t>(n)), e)) {
            case omend::line_kind::blank:
                continue;
            case omend::line_kind::too_long:
                command::warnx("%s: line %ld: event data of %zu bytes is longer than %zu",
                               std::strcmp(path, "-") == 0 ? "standard input" : path, number,
                               e.payload_size, OMEN_MAX_EVENT - sizeof(omen_event_t));
                ok = false;
                continue;
            case omend::line_kind::event:
                break;
        }
        omen_event_t* ev = omen_alloc_event(e.ev_class.c_str(), e.ev_subclass.c_str(),
                                            e.payload.data(), e.payload.size());
        if (!ev) {
            command::warnx("out of memory");
            ok = false;
            continue;
        }
        deliver(modules, ev);
        omen_free_event(ev);
    }
    bool read_error = std::ferror(f) != 0;
    std::free(line);
    if (f != stdin) std::fclose(f);
    if (read_error) {
        std::perror(path);
        return false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Its own name, whatever it was started as: the test builds (omend_capture, omend_tsan)
    // speak as omend.
    command::set_name("omend");
    const char* file = nullptr;
    long count = 0;
    const char* cls = "EC_devfs";
    const char* sub = "ESC_devfs_devi_add";
    int opt;
    while ((opt = getopt(argc, argv, "R:e:n:c:s:")) != -1) {
        switch (opt) {
            case 'R':
                std::snprintf(root_dir, sizeof root_dir, "%s", optarg);
                break;
            case 'e':
                file = optarg;
                break;
            case 'n':
                count = std::atol(optarg);
                break;
            case 'c':
                cls = optarg;
                break;
            case 's':
                sub = optarg;
                break;
            default:
                return command::end_output(usage());
        }
    }
    if (optind == argc || (file && count)) return command::end_output(usage());

    // Modules named without a path: OMEND_MODULE_PATH when set, else the module directory
    // of the tree this program is in, then the configured one. One that cannot be loaded or
    // does not start is reported; the others run, and the status says so.
    std::string search =
        modsearch::search_path("OMEND_MODULE_PATH", OMEND_MODULE_SUBDIR, OMEND_MODULE_DIR);
    std::vector<module> modules;
    bool ok = true;
    for (int i = optind; i < argc; ++i) {
        const std::optional<std::string> path = modsearch::find(argv[i], search);
        if (!path) {
            command::warnx("cannot find module %s", argv[i]);
            ok = false;
            continue;
        }
        void* so = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
        auto init = so ? reinterpret_cast<slm_init_fn>(dlsym(so, "slm_init")) : nullptr;
        auto fini = so ? reinterpret_cast<slm_fini_fn>(dlsym(so, "slm_fini")) : nullptr;
        if (!init || !fini) {
            command::warnx("cannot load %s: %s", argv[i], so ? "not an event module" : dlerror());
            ok = false;
            continue;
        }
        slm_mod_ops_t* ops = init();
        if (!ops) {
            command::warnx("%s did not start", argv[i]);
            ok = false;
            continue;
        }
        modules.push_back({so, ops, fini});
    }
    if (file) {
        ok = feed_file(modules, file) && ok;
    } else {
        for (long i = 0; i < count; ++i) {
            std::string payload = "event " + std::to_string(i);
            omen_event_t* ev = omen_alloc_event(cls, sub, payload.data(), payload.size());
            if (!ev) continue;
            deliver(modules, ev);
            omen_free_event(ev);
        }
    }
    for (module& m : modules) m.fini();
    return command::end_output(ok ? 0 : 1);
}
