// Terminal set-up through terminfo, cursor-addressing mode, window sizing.
#include "taskmon/terminal.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/command/command.h"
#include "taskmon/messages.h"

namespace taskmon {
namespace {

// tigetstr gives (char*)-1 for a name that is no string capability and null for one the terminal
// lacks. Null passes this test; present() rejects both.
bool is_string(const char* cap) {
    return cap != reinterpret_cast<const char*>(-1);
}

bool present(const char* cap) {
    return cap && is_string(cap);
}

std::string value(const char* cap) {
    return present(cap) ? std::string(cap) : std::string();
}

// What restore_in_handler sends and sets: copied while the terminal is
// held, so that the handler touches no string that may be changing.
struct held_terminal {
    char rmcup[128];
    size_t rmcup_len;
    termios modes;
    bool have_modes;
};
held_terminal held;
volatile sig_atomic_t holding = 0;

void hold(const terminal& t) {
    // The flag is down while the copy changes, so a fault in between finds nothing to restore
    // rather than half a copy.
    holding = 0;
    // A string of 128 bytes or more is left out whole, as a cut escape sequence would be of no
    // use. In line mode entered is false and the length is 0, so only the modes come back.
    held.rmcup_len = t.entered && t.rmcup.size() < sizeof held.rmcup ? t.rmcup.size() : 0;
    std::memcpy(held.rmcup, t.rmcup.data(), held.rmcup_len);
    held.modes = t.modes;
    held.have_modes = t.modes_saved;
    holding = 1;
}

void save_modes(terminal& t) {
    // Saved once only: when the terminal is taken again after a stop, t.modes still holds the
    // modes from before the program's first change.
    if (!t.modes_saved && ::tcgetattr(STDIN_FILENO, &t.modes) == 0) t.modes_saved = true;
}

}  // namespace

void send(const std::string& str) {
    if (!str.empty()) std::fputs(str.c_str(), stdout);
}

bool choose_strings(terminal& t, settings& s, const char* smul, const char* rmul, const char* cuu1,
                    const char* el, const char* smcup, const char* rmcup, const char* home) {
    t.smul = value(smul);
    t.rmul = value(rmul);
    // Redrawing needs cuu1 and el, so they must be present; smcup and rmcup may be absent, but not
    // of the wrong kind.
    if (!is_string(cuu1) || !is_string(el) || !is_string(smcup) || !is_string(rmcup) || !cuu1 ||
        !el) {
        // Not able to redraw: line mode, with only the underline framing the header.
        s.screen = false;
        s.window_sized = false;
        t.cuu1.clear();
        t.el.clear();
        t.movetop.clear();
        if (!is_string(cuu1) || !is_string(el) || !is_string(smcup) || !is_string(rmcup)) {
            t.smcup.clear();
            t.rmcup.clear();
        } else {
            t.smcup = value(smcup);
            t.rmcup = value(rmcup);
        }
        return false;
    }
    t.cuu1 = cuu1;
    t.el = el;
    // A pair is used whole or not at all: a start string without its end string would leave the
    // terminal in that state.
    if (!present(smul) || !present(rmul)) t.smul.clear(), t.rmul.clear();
    if (!present(smcup) || !present(rmcup)) {
        t.smcup.clear();
        t.rmcup.clear();
    } else {
        t.smcup = smcup;
        t.rmcup = rmcup;
    }
    if (!present(home)) {
        t.home.clear();
        // Without home, build_movetop climbs with cuu1 instead.
        s.use_home = false;
    } else {
        t.home = home;
    }
    return true;
}

void setup_terminal(terminal& t, settings& s) {
    int err = 0;
    if (::setupterm(nullptr, STDIN_FILENO, &err) != OK) {
        if (err == -1)
            Warn("terminfo database not found, defaulting to -c option\n");
        else if (err == 0)
            Warn("failed to load terminal info, defaulting to -c option\n");
        else
            Warn("failed to initialize terminal, defaulting to -c option\n");
        s.screen = false;
        s.window_sized = false;
        t = terminal{};
        return;
    }
    // Kept because newterm can make another description current, and release_terminal has to free
    // this one.
    t.described = cur_term;
    auto cap = [](const char* name) -> const char* { return ::tigetstr(const_cast<char*>(name)); };
    choose_strings(t, s, cap("smul"), cap("rmul"), cap("cuu1"), cap("el"), cap("smcup"),
                   cap("rmcup"), cap("home"));
}

void build_movetop(terminal& t, const settings& s) {
    if (s.window_sized && s.use_home) {
        t.movetop = t.home;
        return;
    }
    int nlines;
    bool procs = s.kind != report_kind::none;
    bool totals = s.total_type() != 0;
    if (procs && totals)
        nlines = s.proc_rows + s.total_rows + 2;
    else if (totals)
        nlines = s.total_rows + 1;
    else
        nlines = s.proc_rows + 1;
    t.movetop.clear();
    // With 15 process rows and 5 total rows nlines is 15 + 5 + 2 = 22, and the cursor goes up 23
    // lines; a process list alone gives 16 and 17.
    for (int i = 0; i < nlines + 1; ++i) t.movetop += t.cuu1;
}

bool size_from_window(terminal& t, settings& s) {
    int rows = -1;
    winsize ws{};
    // A reported height of 0 means the size is unknown, so LINES is asked next; with its value
    // use_home goes off and movetop is made of cuu1.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        rows = ws.ws_row;
    } else if (const char* nlines = std::getenv("LINES")) {
        int64_t v = Atoi(nlines);
        if (v > 0) {
            rows = static_cast<int>(v);
            s.use_home = false;
        }
    }
    if (rows == t.rows) return false;
    t.rows = rows;
    // No size is known any more: the row counts stay as they were, and false tells run_cycles to
    // keep its lists.
    if (rows < 0) {
        s.use_home = false;
        build_movetop(t, s);
        return false;
    }
    int avail = rows - 3;
    if (avail < 1) Die("window is too small (try -n)\n");
    bool procs = s.kind != report_kind::none;
    if (procs && s.total_under) {
        if (avail < 8) Die("window is too small (try -n)\n");
        // For 24 rows avail is 21, so the process list gets 3 * 5 = 15 rows and the total list 24
        // - 4 - 15 = 5. The smallest window accepted here, 11 rows, gives 6 and 1.
        s.proc_rows = 3 * (avail / 4);
        s.total_rows = rows - 4 - s.proc_rows;
    } else if (!procs) {
        s.total_rows = avail;
    } else {
        s.proc_rows = avail;
    }
    build_movetop(t, s);
    return true;
}

void enter_screen(terminal& t, const settings& s) {
    if (!s.interactive) return;
    save_modes(t);
    if (!s.screen) {
        // Modes that could not be saved are not changed, because leave_screen could not set them
        // back.
        if (t.keys || !t.modes_saved) return;
        termios raw = t.modes;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) t.keys = true;
        hold(t);
        return;
    }
    if (t.entered) return;
    // The curses screen is made once and kept across stops; later entries only bring its modes
    // back. If newterm fails, entered stays false and leave_screen sends no rmcup.
    if (!t.curses_started) {
        SCREEN* sp = ::newterm(nullptr, stdout, stdin);
        if (sp == nullptr) return;
        t.screen = sp;
        t.curses_started = true;
    } else {
        ::reset_prog_mode();
    }
    ::nonl();
    // Keys act at once and are not echoed over the report.
    ::cbreak();
    ::noecho();
    send(t.smcup);
    // Set before hold, which copies rmcup only when entered is true.
    t.entered = true;
    hold(t);
}

void leave_screen(terminal& t, const settings& s) {
    // The handler must not act from here on, as this function gives the terminal back itself.
    holding = 0;
    if (t.entered && s.screen) {
        send(t.rmcup);
        // Pushes rmcup out before endwin acts on the terminal.
        command::flush_output();
        ::endwin();
        t.entered = false;
    }
    if (t.keys) {
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &t.modes);
        t.keys = false;
    }
    command::flush_output();
}

void restore_in_handler() {
    if (!holding) return;
    // Cleared first, so a second fault during the restore does not start it over.
    holding = 0;
    int saved = errno;
    for (size_t at = 0; at < held.rmcup_len;) {
        // write may take only part of the string, so the loop goes on from where it stopped.
        ssize_t n = ::write(STDOUT_FILENO, held.rmcup + at, held.rmcup_len - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    if (held.have_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &held.modes);
    errno = saved;
}

void release_terminal(terminal& t) {
    // Null in line mode and when newterm failed.
    if (t.screen) {
        ::delscreen(static_cast<SCREEN*>(t.screen));
        t.screen = nullptr;
    }
    if (t.described) {
        ::del_curterm(static_cast<TERMINAL*>(t.described));
        t.described = nullptr;
    }
}

}  // namespace taskmon
