// One line of omend's event input: "class subclass payload".
#pragma once

#include <string>
#include <string_view>

namespace omend {

struct event_line {
    std::string ev_class;     // the first word, at most 31 bytes of it
    std::string ev_subclass;  // the second word, at most 31 bytes of it
    std::string payload;      // the rest of the line after the blanks that follow the second
    size_t payload_size = 0;  // its size (also when too long to be kept)
};

enum class line_kind {
    blank,     // no word: not an event
    event,     // `out` filled
    too_long,  // the payload does not fit an event record
};

// Reads `line` (without its newline; it may hold any bytes).
line_kind parse_event_line(std::string_view line, event_line& out);

}  // namespace omend
