// A getopt-style scanner whose position the parsers may move back and forth.
#pragma once

// Scanner state: the next argument, the position inside a group of options.
struct option_scan_t {
    int index = 1;              // the argument to look at next
    int next = 0;               // position inside that argument; 0 = at its start
    const char* arg = nullptr;  // the option's argument
    bool arg_separate = false;  // the argument was a word of its own
    int option = 0;             // the option character last seen
};

extern option_scan_t scan;

// Resets the scanner to the first argument.
void scan_reset();
// Returns the next option character, '?' for an unknown option or a missing
// argument (reported on standard error unless quiet), or -1 at the first operand
// or after "--" (which it passes).
int scan_getopt(int argc, char** argv, const char* optstring, bool quiet);
// Puts the scanner back to the start of the argument it last took an option from.
void scan_rewind_option();
