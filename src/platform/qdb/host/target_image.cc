// Reading the target image and answering reads of its variables and memory.
#include "platform/qdb/host/target_image.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

namespace qdb {

namespace {

// Carriage returns count as blanks here, so image lines ending in CR LF parse like those ending in
// LF.
std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The next blank-separated word of `s`, removed from it.
std::string_view next_word(std::string_view& s) {
    s = trim(s);
    // find_first_of gives npos when the word runs to the end of the line; the minimum turns that
    // into the remaining length. An empty result therefore means that no words are left.
    const auto e = std::min(s.find_first_of(" \t"), s.size());
    std::string_view w = s.substr(0, e);
    s.remove_prefix(e);
    return w;
}

bool parse_unsigned(std::string_view s, int base, uint64_t& v) {
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Both checks are needed: from_chars reports overflow through ec, but for "12x" it succeeds
    // and stops at the "x", which only the pointer shows.
    return ec == std::errc() && p == s.data() + s.size();
}

bool parse_address(std::string_view s, uint64_t& v) {
    if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
    return parse_unsigned(s, 16, v);
}

// A decimal or "0x" hexadecimal magnitude with an optional minus sign.
bool parse_integer(std::string_view s, bool& negative, uint64_t& mag) {
    // The sign is kept apart from the magnitude so that the full 64-bit range fits in `mag`. It is
    // taken off before the prefix test, so "-0x10" gives negative with 16.
    negative = s.starts_with('-');
    if (negative) s.remove_prefix(1);
    if (s.starts_with("0x") || s.starts_with("0X")) return parse_unsigned(s.substr(2), 16, mag);
    return parse_unsigned(s, 10, mag);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the bytes of one ITEM; false with `why` set when it is not one.
bool add_item(std::string_view item, std::vector<unsigned char>& out, std::string& why) {
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) {
        why = "item without a type: " + std::string(item);
        return false;
    }
    const std::string_view type = item.substr(0, colon);
    const std::string_view value = item.substr(colon + 1);
    if (type == "x") {
        if (value.empty() || value.size() % 2 != 0) {
            why = "odd or empty hexadecimal bytes: " + std::string(item);
            return false;
        }
        // Two digits make a byte, in the order written: "x:0aff" appends 0a, then ff.
        for (size_t i = 0; i < value.size(); i += 2) {
            const int hi = hex_digit(value[i]), lo = hex_digit(value[i + 1]);
            if (hi < 0 || lo < 0) {
                why = "bad hexadecimal bytes: " + std::string(item);
                return false;
            }
            out.push_back(static_cast<unsigned char>(hi << 4 | lo));
        }
        return true;
    }
    if (type.size() < 2 || (type[0] != 'u' && type[0] != 's')) {
        why = "unknown item type: " + std::string(item);
        return false;
    }
    const std::string_view width = type.substr(1);
    // The width is matched as text, so "u08" or "u24" is an unknown type.
    const int bits = width == "8"    ? 8
                     : width == "16" ? 16
                     : width == "32" ? 32
                     : width == "64" ? 64
                                     : 0;
    if (bits == 0) {
        why = "unknown item type: " + std::string(item);
        return false;
    }
    bool negative;
    uint64_t mag;
    if (!parse_integer(value, negative, mag)) {
        why = "bad number: " + std::string(item);
        return false;
    }
    const bool is_signed = type[0] == 's';
    const uint64_t umax = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    const uint64_t pos_max = is_signed ? umax >> 1 : umax;
    // A signed type reaches one further below zero than above: for s8, umax is 255, pos_max 127
    // and neg_max 128. For unsigned types neg_max is 0, so "-1" is refused.
    const uint64_t neg_max = is_signed ? (umax >> 1) + 1 : 0;
    if (negative ? mag > neg_max : mag > pos_max) {
        why = "number out of range: " + std::string(item);
        return false;
    }
    // Two's complement in 64 bits; the loop below keeps the low `bits` of it. For "s16:-2" this is
    // 0xfffffffffffffffe and the bytes appended are ff fe.
    const uint64_t bits_value = negative ? (~mag + 1) : mag;
    // The highest byte goes first, whatever the host's own byte order: "u32:0x1f" appends 00 00 00
    // 1f.
    for (int shift = bits - 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(bits_value >> shift));
    return true;
}

}  // namespace

// Needs at least one byte, which parse checks before calling: the range tests below use
// bytes.size() - 1, which would wrap for an empty vector. A kind other than "var" is handled as
// memory, parse having refused the rest.
bool target_image::define(std::string_view kind, std::string_view key,
                          std::vector<unsigned char> bytes, std::string& why) {
    if (kind == "var") {
        if (key.empty()) {
            why = "variable without a name";
            return false;
        }
        // emplace leaves an existing entry as it was, so the first definition stays when a name is
        // repeated.
        if (!vars_.emplace(std::string(key), std::move(bytes)).second) {
            why = "variable defined twice: " + std::string(key);
            return false;
        }
        return true;
    }
    uint64_t start;
    if (!parse_address(key, start)) {
        why = "bad address: " + std::string(key);
        return false;
    }
    // The last byte's address must exist: start + size - 1 may not wrap.
    if (bytes.size() - 1 > ~uint64_t{0} - start) {
        why = "memory past the last address: " + std::string(key);
        return false;
    }
    const uint64_t last = start + (bytes.size() - 1);
    // Stored ranges are disjoint, so checking the nearest neighbour on each side is enough. This
    // one is the first range starting at or after `start`: with a range at 0x1000, two new bytes
    // at 0xffe end at 0xfff and pass, while three would reach 0x1000 and be refused.
    auto next = memory_.lower_bound(start);
    if (next != memory_.end() && next->first <= last) {
        why = "memory overlaps an earlier range: " + std::string(key);
        return false;
    }
    if (next != memory_.begin()) {
        const auto& [pstart, pbytes] = *std::prev(next);
        // The range below must end before `start`. Four bytes at 0x1000 end at 0x1003, so a new
        // range may start at 0x1004 but not at 0x1003.
        if (pstart + (pbytes.size() - 1) >= start) {
            why = "memory overlaps an earlier range: " + std::string(key);
            return false;
        }
    }
    memory_.emplace(start, std::move(bytes));
    return true;
}

bool target_image::parse(std::string_view text, image_error& err) {
    int line_no = 0;
    while (!text.empty()) {
        // A last line without a newline gives npos, cut here to the length of the text; the
        // minimum in remove_prefix then keeps nl + 1 from running past the end.
        const auto nl = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(std::min(nl + 1, text.size()));
        // Counted before blank and comment lines are skipped, so that reported numbers match the
        // file.
        ++line_no;
        line = line.substr(0, std::min(line.find('#'), line.size()));
        const std::string_view kind = next_word(line);
        if (kind.empty()) continue;
        // The line number is set in advance, because add_item and define fill in the message
        // alone.
        err = {line_no, {}};
        if (kind != "var" && kind != "mem") {
            err.message = "unknown definition: " + std::string(kind);
            return false;
        }
        const std::string_view key = next_word(line);
        std::vector<unsigned char> bytes;
        for (std::string_view item = next_word(line); !item.empty(); item = next_word(line))
            if (!add_item(item, bytes, err.message)) return false;
        if (bytes.empty()) {
            err.message = "definition without bytes: " + std::string(key);
            return false;
        }
        if (!define(kind, key, std::move(bytes), err.message)) return false;
    }
    // Clears the number of the last definition, left there by the assignment in the loop.
    err = {};
    return true;
}

ssize_t target_image::read_var(void* buf, size_t size, std::string_view name) const {
    const auto it = vars_.find(name);
    // A variable is copied whole or not at all; unlike read, there is no partial result.
    if (it == vars_.end() || it->second.size() > size) return -1;
    std::memcpy(buf, it->second.data(), it->second.size());
    return static_cast<ssize_t>(it->second.size());
}

ssize_t target_image::read(void* buf, size_t size, uint64_t addr) const {
    auto* out = static_cast<unsigned char*>(buf);
    // Keeps the returned count within what ssize_t can hold.
    size = std::min<size_t>(size, SSIZE_MAX);
    size_t done = 0;
    while (done < size) {
        const uint64_t at = addr + done;
        // The sum wraps to 0 after the highest address, and without this stop the read would go on
        // into a range at address 0. A read that begins at 0 still passes, as `done` is 0 then.
        if (done != 0 && at == 0) break;  // wrapped past the last address
        // Stepping back from the first range above `at` gives the last one starting at or below
        // it, the only one that can hold `at`.
        auto it = memory_.upper_bound(at);
        if (it == memory_.begin()) break;
        --it;
        const uint64_t off = at - it->first;
        if (off >= it->second.size()) break;
        // Takes what this range has left, then the loop looks for one starting right after it.
        // With four bytes at 0x1000 and four at 0x1004, reading 8 from 0x1002 copies 2, then 4,
        // finds nothing at 0x1008 and returns 6.
        const size_t n = std::min<size_t>(size - done, it->second.size() - off);
        std::memcpy(out + done, it->second.data() + off, n);
        done += n;
    }
    // Asking for zero bytes returns 0 at any address, not an error.
    if (done == 0 && size != 0) return -1;
    return static_cast<ssize_t>(done);
}

}  // namespace qdb
