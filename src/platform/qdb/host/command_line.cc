// Splitting debugger command lines.
#include "platform/qdb/host/command_line.h"

#include <charconv>

namespace qdb {

namespace {

// Breaks a debugger line into address, command name and argument words, and turns number words
// into values. parse_command_line cuts at the first "::", reads the left side as hexadecimal and
// gives the right side to split_words; arguments stay text until a caller tries argument_value on
// them. Both number paths end in parse_base, which takes a word only if all of it is digits of the
// base and the value fits 64 bits.
bool parse_base(std::string_view s, int base, uint64_t& v) {
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return ec == std::errc() && p == s.data() + s.size();
}

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        const size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') ++i;
        if (i > b) words.emplace_back(s.substr(b, i - b));
    }
    return words;
}

}  // namespace

bool argument_value(std::string_view w, uint64_t& value) {
    if (w.starts_with("0x") || w.starts_with("0X")) return parse_base(w.substr(2), 16, value);
    if (w.starts_with("0t")) return parse_base(w.substr(2), 10, value);
    // Without a prefix an argument is decimal though an address is hexadecimal: "10" is 10 here
    // but 16 before "::".
    return parse_base(w, 10, value);
}

line_status parse_command_line(std::string_view text, command_line& out) {
    // Clears what an earlier line left, so one object can be reused.
    out = {};
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || text[first] == '#') return line_status::blank;
    text.remove_prefix(first);
    const auto colons = text.find("::");
    if (colons == std::string_view::npos) return line_status::no_command;
    std::string_view addr = text.substr(0, colons);
    while (!addr.empty() && (addr.back() == ' ' || addr.back() == '\t')) addr.remove_suffix(1);
    if (!addr.empty()) {
        if (addr.starts_with("0x") || addr.starts_with("0X")) addr.remove_prefix(2);
        // A bare "0x" is empty by now and fails here.
        if (!parse_base(addr, 16, out.address)) return line_status::bad_address;
        out.has_address = true;
    }
    auto words = split_words(text.substr(colons + 2));
    if (words.empty() || text.substr(colons + 2).starts_with(' ')) return line_status::no_command;
    out.name = std::move(words.front());
    out.args.assign(words.begin() + 1, words.end());
    return line_status::ok;
}

}  // namespace qdb
