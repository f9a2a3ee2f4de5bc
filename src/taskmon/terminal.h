// The terminal: terminfo strings, cursor-addressing mode and window sizing.
#pragma once

#include <termios.h>

#include <string>

#include "taskmon/settings.h"

namespace taskmon {

struct terminal {
    // The strings sent; empty sends nothing.
    std::string smul, rmul, cuu1, el, smcup, rmcup, home;
    std::string movetop;   // moves to the top of the report
    bool entered = false;  // cursor-addressing mode entered
    bool keys = false;     // line mode on a terminal: keys read one by one, unechoed
    bool modes_saved = false;
    termios modes{};  // the terminal's modes before the program changed them
    bool curses_started = false;
    int rows = -1;              // last known window rows
    void* described = nullptr;  // the terminal description of setupterm
    void* screen = nullptr;     // the curses screen
};

// What setting up the terminal gave.
enum class term_setup { screen, line, no_database, no_entry, failed };

// Sets up the terminal named by TERM on standard input and fetches the
// strings; on any failure, or when the terminal cannot redraw, line mode
// (s.screen false). Prints the warnings itself.
void setup_terminal(terminal& t, settings& s);
// Applies the capability rules to fetched strings (nullptr: absent,
// (char*)-1: not a string capability); false means line mode.
bool choose_strings(terminal& t, settings& s, const char* smul, const char* rmul, const char* cuu1,
                    const char* el, const char* smcup, const char* rmcup, const char* home);
// Sizes the lists from the window; true when the row counts changed. Ends
// the program when the window is too small.
bool size_from_window(terminal& t, settings& s);
// Rebuilds the move-to-top string for the current row counts.
void build_movetop(terminal& t, const settings& s);
// Enters cursor-addressing mode in screen mode; in line mode on a terminal
// (interactive), makes each key reach the program at once, unechoed.
void enter_screen(terminal& t, const settings& s);
// Undoes enter_screen: leaves cursor addressing, gives back the modes.
void leave_screen(terminal& t, const settings& s);
// What a signal handler may do when the program cannot go on: send the
// leave-cursor-addressing string and set the saved modes back, with
// async-signal-safe calls only. Nothing when the terminal is not held.
void restore_in_handler();
// Frees the curses screen and the terminal description (at exit).
void release_terminal(terminal& t);
// Sends a terminal string (nothing when empty).
void send(const std::string& str);

}  // namespace taskmon
