// One line of omend's event input.
#include "platform/omen/host/event_line.h"

#include "platform/omen/omen.h"

namespace omend {
namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void skip_blanks(std::string_view& s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
}

// The next word of `s`, cut to 31 bytes (the record's name fields hold 32 with the end).
std::string word(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && !blank(s[n])) ++n;
    std::string w(s.substr(0, n < 31 ? n : 31));
    s.remove_prefix(n);
    return w;
}

}  // namespace

line_kind parse_event_line(std::string_view line, event_line& out) {
    // The record's names end at a NUL byte, as they would in a C string.
    line = line.substr(0, line.find('\0'));
    skip_blanks(line);
    if (line.empty()) return line_kind::blank;
    out.ev_class = word(line);
    skip_blanks(line);
    out.ev_subclass = word(line);
    skip_blanks(line);
    out.payload_size = line.size();
    if (line.size() > OMEN_MAX_EVENT - sizeof(omen_event_t)) return line_kind::too_long;
    out.payload = std::string(line);
    return line_kind::event;
}

}  // namespace omend
