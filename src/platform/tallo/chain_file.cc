// Reading and writing the chain-file format.
#include "platform/tallo/chain_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tallo/tallo.h"

namespace tallo {
namespace {

// One word of a line: bare or quoted.
struct word {
    std::string text;
    // Kept because quoting changes meaning: a bare null is a null string while a quoted "null" is
    // text, and a quoted first word cannot be a keyword or start a comment.
    bool quoted = false;
};

// The value 0 to 15 of a digit in either case, or -1, which callers test before combining two
// digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits a line into words; false with `why` set on a bad quote or escape.
bool split_words(std::string_view line, std::vector<word>& words, std::string& why) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // A carriage return counts as a blank, so lines ending in CR LF read the same as lines
        // ending in LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        word w;
        if (c != '"') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                // Quotes and escapes have meaning only in a word that starts with a quote, so
                // ab"c" is an error instead of being joined into one word.
                if (line[i] == '"' || line[i] == '\\') {
                    why = "quote or backslash inside a bare word";
                    return false;
                }
                w.text += line[i++];
            }
            words.push_back(std::move(w));
            continue;
        }
        // The text starts after the opening quote, and "" yields a word with empty text, which a
        // bare word can never have.
        w.quoted = true;
        i++;
        for (;;) {
            if (i >= line.size()) {
                why = "unterminated quoted word";
                return false;
            }
            c = line[i++];
            if (c == '"') break;
            if (c != '\\') {
                w.text += c;
                continue;
            }
            // A backslash as the last character has nothing to escape, so the word cannot have
            // been closed.
            if (i >= line.size()) {
                why = "unterminated quoted word";
                return false;
            }
            c = line[i++];
            switch (c) {
                case '\\':
                    w.text += '\\';
                    break;
                case '"':
                    w.text += '"';
                    break;
                case 'n':
                    w.text += '\n';
                    break;
                case 't':
                    w.text += '\t';
                    break;
                case 'r':
                    w.text += '\r';
                    break;
                case 'x': {
                    // Both positions are bounds-checked before they are read, and a missing digit
                    // counts as a bad one. Exactly two digits are used: \x41 gives 4 * 16 + 1 =
                    // 65, the letter A, and a third digit would be ordinary text.
                    int hi = i < line.size() ? hex_digit(line[i]) : -1;
                    int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        why = "bad \\x escape";
                        return false;
                    }
                    w.text += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    break;
                }
                default:
                    why = "unknown escape";
                    return false;
            }
        }
        // The closing quote must be followed by a blank or the end of the line, so "a""b" is
        // rejected instead of becoming two words.
        if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            why = "no blank after a quoted word";
            return false;
        }
        words.push_back(std::move(w));
    }
    return true;
}

// A whole decimal or 0x number within [lo, hi] (as signed) or [0, uhi] (unsigned).
bool parse_signed(const std::string& s, std::int64_t lo, std::int64_t hi, std::int64_t& v) {
    if (s.empty()) return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would otherwise look like a failure of this number.
    errno = 0;
    char* end = nullptr;
    long long r = std::strtoll(s.c_str(), &end, 0);
    // Requiring the end of the string rejects trailing text such as "12ab"; the bounds then narrow
    // the result to the field's own type. `v` is written only on success.
    if (errno != 0 || *end != '\0' || r < lo || r > hi) return false;
    v = r;
    return true;
}

bool parse_unsigned(const std::string& s, std::uint64_t hi, std::uint64_t& v) {
    // strtoull accepts a minus sign and wraps the result, so "-1" would come out as the largest
    // 64-bit number. Signs are therefore refused before the call.
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long r = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || r > hi) return false;
    v = r;
    return true;
}

struct type_name {
    const char* name;
    std::uint8_t value;
};
// Both tables serve reading and writing through parse_type and type_text, so a name added here
// works in both directions.
constexpr type_name record_types[] = {
    {"raw", TALLO_TYPE_RAW}, {"named", TALLO_TYPE_NAMED}, {"intr", TALLO_TYPE_INTR},
    {"io", TALLO_TYPE_IO},   {"timer", TALLO_TYPE_TIMER},
};
constexpr type_name data_types[] = {
    {"char", TALLO_DATA_CHAR},   {"int32", TALLO_DATA_INT32},   {"uint32", TALLO_DATA_UINT32},
    {"int64", TALLO_DATA_INT64}, {"uint64", TALLO_DATA_UINT64}, {"string", TALLO_DATA_STRING},
};

template <size_t N>
bool parse_type(const word& w, const type_name (&table)[N], std::uint8_t& v) {
    if (!w.quoted) {
        for (const auto& t : table) {
            if (w.text == t.name) {
                v = t.value;
                return true;
            }
        }
    }
    std::uint64_t n = 0;
    // A number is accepted in place of a name, up to 255 because the type is stored in one byte.
    // This reads back the types that type_text prints as numbers.
    if (!parse_unsigned(w.text, 255, n)) return false;
    v = static_cast<std::uint8_t>(n);
    return true;
}

template <size_t N>
std::string type_text(std::uint8_t v, const type_name (&table)[N]) {
    for (const auto& t : table)
        if (t.value == v) return t.name;
    // A type without a name is written as its number, so a record of an unknown type can still be
    // written and read again.
    return std::to_string(v);
}

// The value of a named line; false with `why` set.
bool parse_value(named_value& nv, const word& w, std::string& why) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    switch (nv.type) {
        case TALLO_DATA_CHAR:
            // Quotes are required, so character data that looks like a number cannot be mistaken
            // for one. The limit counts bytes after the escapes are decoded: \x00 is one byte.
            if (!w.quoted || w.text.size() > 16) {
                why = "character data is a quoted word of at most 16 bytes";
                return false;
            }
            nv.text = w.text;
            return true;
        case TALLO_DATA_STRING:
            // Only the bare word means a null string; the quoted form falls through to ordinary
            // text.
            if (!w.quoted && w.text == "null") {
                nv.null_string = true;
                return true;
            }
            if (!w.quoted) {
                why = "a string value is quoted or null";
                return false;
            }
            nv.text = w.text;
            return true;
        case TALLO_DATA_INT32:
            if (w.quoted || !parse_signed(w.text, INT32_MIN, INT32_MAX, s)) break;
            // Going through the 32-bit types keeps the upper half of `bits` zero: -1 is stored as
            // 0xffffffff, not as 64 one bits. value_text reverses the same steps.
            nv.bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(s));
            return true;
        case TALLO_DATA_UINT32:
            if (w.quoted || !parse_unsigned(w.text, UINT32_MAX, u)) break;
            nv.bits = u;
            return true;
        case TALLO_DATA_INT64:
            if (w.quoted || !parse_signed(w.text, INT64_MIN, INT64_MAX, s)) break;
            nv.bits = static_cast<std::uint64_t>(s);
            return true;
        case TALLO_DATA_UINT64:
            if (w.quoted || !parse_unsigned(w.text, UINT64_MAX, u)) break;
            nv.bits = u;
            return true;
        default:
            // A data type the library does not know: its value is kept as raw bits.
            if (w.quoted || !parse_unsigned(w.text, UINT64_MAX, u)) break;
            nv.bits = u;
            return true;
    }
    // Reached only by the break statements of the numeric cases; the text cases set their own
    // message and return.
    why = "bad number \"" + w.text + "\"";
    return false;
}

bool parse_hex(const std::vector<word>& words, std::vector<unsigned char>& data, std::string& why) {
    // Word 0 is the keyword. Blanks may separate groups of digits, but a pair may not be split
    // across words: "0a 0b" is two bytes, "0 a" is an error.
    for (size_t i = 1; i < words.size(); i++) {
        const std::string& t = words[i].text;
        if (words[i].quoted || t.size() % 2 != 0) {
            why = "data is pairs of hexadecimal digits";
            return false;
        }
        for (size_t j = 0; j < t.size(); j += 2) {
            int hi = hex_digit(t[j]), lo = hex_digit(t[j + 1]);
            if (hi < 0 || lo < 0) {
                why = "data is pairs of hexadecimal digits";
                return false;
            }
            // Bytes are appended, so several data lines of one record add up in order. Bytes added
            // before an error do not survive, because parse_chain_file clears its output.
            data.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
    }
    return true;
}

// The three names of a record line, checked against the header's field sizes.
bool check_length(const word& w, size_t most, const char* what, std::string& why) {
    // Lengths are in decoded bytes. A NUL can still arrive here through the \x00 escape, although
    // parse_chain_file refuses raw NUL bytes in a line.
    if (w.text.empty() || w.text.size() > most || w.text.find('\0') != std::string::npos) {
        why = std::string(what) + " must have 1 to " + std::to_string(most) +
              " characters and no NUL";
        return false;
    }
    return true;
}

bool parse_record_line(const std::vector<word>& w, record_image& r, std::string& why) {
    // The keyword and its six fields make seven words. A field containing blanks has to be quoted
    // to count as one.
    if (w.size() != 7) {
        why = "a record line is: record MODULE INSTANCE NAME TYPE CLASS CRTIME";
        return false;
    }
    // The record name may have one character fewer than the module and the class.
    if (!check_length(w[1], TALLO_STRLEN, "the module", why) ||
        !check_length(w[3], TALLO_STRLEN - 1, "the record name", why) ||
        !check_length(w[5], TALLO_STRLEN, "the class", why))
        return false;
    std::int64_t inst = 0, crtime = 0;
    if (w[2].quoted || !parse_signed(w[2].text, INT32_MIN, INT32_MAX, inst)) {
        why = "bad instance \"" + w[2].text + "\"";
        return false;
    }
    // The type is stored before the creation time is checked, so `r` may be partly filled on
    // failure and the caller has to discard it.
    if (!parse_type(w[4], record_types, r.type)) {
        why = "bad record type \"" + w[4].text + "\"";
        return false;
    }
    if (w[6].quoted || !parse_signed(w[6].text, INT64_MIN, INT64_MAX, crtime)) {
        why = "bad creation time \"" + w[6].text + "\"";
        return false;
    }
    r.module = w[1].text;
    r.instance = static_cast<std::int32_t>(inst);
    r.name = w[3].text;
    r.cls = w[5].text;
    r.crtime = crtime;
    return true;
}

// Handles one line that is neither empty nor a comment, so `w` holds at least one word. A record
// line opens a new record, and the other kinds add to the last one opened. `ndata_given` runs
// parallel to `out` and notes which records have an explicit count.
bool parse_line(const std::vector<word>& w, std::vector<record_image>& out,
                std::vector<bool>& ndata_given, std::string& why) {
    const std::string& kw = w[0].text;
    if (w[0].quoted) {
        why = "a line begins with record, named, data or ndata";
        return false;
    }
    if (kw == "record") {
        record_image r;
        if (!parse_record_line(w, r, why)) return false;
        out.push_back(std::move(r));
        // Pushed together with the record, so both vectors keep the same length and index.
        ndata_given.push_back(false);
        return true;
    }
    if (kw != "named" && kw != "data" && kw != "ndata") {
        why = "unknown line \"" + kw + "\"";
        return false;
    }
    if (out.empty()) {
        why = kw + " before the first record line";
        return false;
    }
    record_image& r = out.back();
    if (kw == "ndata") {
        std::uint64_t n = 0;
        if (w.size() != 2 || w[1].quoted || !parse_unsigned(w[1].text, UINT32_MAX, n)) {
            why = "an ndata line is: ndata COUNT";
            return false;
        }
        // The count is stored as given, without comparing it with the values or data present. When
        // the line is repeated, the last one holds.
        r.ndata = static_cast<std::uint32_t>(n);
        ndata_given.back() = true;
        return true;
    }
    if (kw == "data") {
        // The record type decides which body lines are allowed, so a record read from a file never
        // holds both named values and raw data.
        if (r.type == TALLO_TYPE_NAMED) {
            why = "a named record has named lines, not data";
            return false;
        }
        return parse_hex(w, r.data, why);
    }
    if (r.type != TALLO_TYPE_NAMED) {
        why = "named lines belong to named records";
        return false;
    }
    if (w.size() != 4) {
        why = "a named line is: named NAME DTYPE VALUE";
        return false;
    }
    named_value nv;
    if (!check_length(w[1], TALLO_STRLEN - 1, "a value name", why)) return false;
    nv.name = w[1].text;
    if (!parse_type(w[2], data_types, nv.type)) {
        why = "bad data type \"" + w[2].text + "\"";
        return false;
    }
    if (!parse_value(nv, w[3], why)) return false;
    r.named.push_back(std::move(nv));
    return true;
}

bool needs_quotes(const std::string& s) {
    // An empty word would vanish between two blanks, so it has to be written as "".
    if (s.empty()) return true;
    for (unsigned char c : s)
        if (c <= ' ' || c == '"' || c == '\\' || c >= 0x7f) return true;
    return false;
}

// Writes text in a form split_words decodes to the same bytes. Control characters and bytes from
// 0x7f up become \x escapes, a line feed giving \x0a, so the result stays on one line and contains
// only printable ASCII.
std::string quoted(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string q = "\"";
    // The unsigned type keeps bytes from 0x80 up positive, which the range tests and the digit
    // lookup below rely on.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < ' ' || c >= 0x7f) {
            q += "\\x";
            q += digits[c >> 4];
            q += digits[c & 15];
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

std::string word_text(const std::string& s) {
    return needs_quotes(s) ? quoted(s) : s;
}

// Text is quoted even when it would pass as a bare word, because parse_value insists on it; the
// string value null in quotes thus stays distinct from a null string.
std::string value_text(const named_value& nv) {
    switch (nv.type) {
        case TALLO_DATA_CHAR:
            return quoted(nv.text);
        case TALLO_DATA_STRING:
            return nv.null_string ? "null" : quoted(nv.text);
        case TALLO_DATA_INT32:
            return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(nv.bits)));
        case TALLO_DATA_INT64:
            return std::to_string(static_cast<std::int64_t>(nv.bits));
        default:
            // Covers the unsigned types and unknown ones, whose raw bits are written as an
            // unsigned decimal, the form parse_value expects for them.
            return std::to_string(nv.bits);
    }
}

// The record line of a record.
std::string record_line(const record_image& r) {
    return "record " + word_text(r.module) + " " + std::to_string(r.instance) + " " +
           word_text(r.name) + " " + type_text(r.type, record_types) + " " + word_text(r.cls) +
           " " + std::to_string(r.crtime) + "\n";
}

// The lines after a record line: its named values or data, and its count when it is not
// the one the reader assumes.
std::string record_body(const record_image& r) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (const auto& nv : r.named)
        s += "named " + word_text(nv.name) + " " + type_text(nv.type, data_types) + " " +
             value_text(nv) + "\n";
    // At most 32 bytes go on a line: 70 bytes give lines of 32, 32 and 6. Empty data gives no
    // line.
    for (size_t i = 0; i < r.data.size(); i += 32) {
        s += "data ";
        for (size_t j = i; j < r.data.size() && j < i + 32; j++) {
            s += digits[r.data[j] >> 4];
            s += digits[r.data[j] & 15];
        }
        s += "\n";
    }
    // The rule must match the defaults at the end of parse_chain_file: the number of values for a
    // named record, otherwise 1 with data and 0 without. If the two drift apart, a count left out
    // here is read back wrongly.
    bool default_count = r.type == TALLO_TYPE_NAMED ? r.ndata == r.named.size()
                                                    : r.ndata == (r.data.empty() ? 0u : 1u);
    if (!default_count) s += "ndata " + std::to_string(r.ndata) + "\n";
    return s;
}

}  // namespace

int parse_chain_file(std::string_view text, std::vector<record_image>& out, std::string& err) {
    out.clear();
    std::vector<bool> ndata_given;
    size_t lineno = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // Empty and comment lines are counted as well, so the number in a message matches the
        // position in the file, starting at 1.
        lineno++;
        std::vector<word> words;
        std::string why;
        bool ok = line.find('\0') == std::string_view::npos;
        if (!ok) why = "NUL byte in the line";
        if (ok) ok = split_words(line, words, why);
        // A bare word has at least one character, so text[0] exists. A quoted word can be empty,
        // hence the quoted test comes first.
        if (ok && (words.empty() || (!words[0].quoted && words[0].text[0] == '#'))) continue;
        if (ok) ok = parse_line(words, out, ndata_given, why);
        if (!ok) {
            err = "line " + std::to_string(lineno) + ": " + why;
            // An error leaves no partial result: the records read before the bad line are dropped
            // too.
            out.clear();
            return EINVAL;
        }
    }
    // The defaults wait until all lines are read, because only then is the number of values or the
    // presence of data known. A record with its own ndata line keeps that count, even when it is
    // 0.
    for (size_t i = 0; i < out.size(); i++) {
        if (ndata_given[i]) continue;
        record_image& r = out[i];
        if (r.type == TALLO_TYPE_NAMED)
            r.ndata = static_cast<std::uint32_t>(r.named.size());
        else
            r.ndata = r.data.empty() ? 0 : 1;
    }
    return 0;
}

std::string format_chain_file(const std::vector<record_image>& records) {
    std::string s;
    for (const auto& r : records) s += record_line(r) + record_body(r);
    return s;
}

// Copies the text line by line and swaps the body of one record, keeping comments, empty lines and
// the record line itself as they were written. On a parse error `out` is untouched; with ENXIO it
// holds a copy of the text without a replacement.
int replace_record_text(std::string_view text, const record_image& rec, std::string& out,
                        std::string& err) {
    std::vector<record_image> parsed;
    if (int e = parse_chain_file(text, parsed, err)) return e;
    out.clear();
    bool in_target = false, done = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        // Steps over the line feed. When the last line has none, this passes the end and the loop
        // stops.
        pos = end + 1;
        std::vector<word> words;
        std::string why;
        (void)split_words(line, words, why);  // the whole text parsed above
        bool comment = words.empty() || (!words[0].quoted && words[0].text[0] == '#');
        if (!comment && words[0].text == "record") {
            record_image r;
            (void)parse_record_line(words, r, why);
            // Once a record has been replaced no later one can become the target, so only the
            // first match changes.
            in_target = !done && r.same_record(rec);
        } else if (!comment && in_target) {
            continue;  // a line of the old data: the new body replaces it
        }
        // A line feed is written after each copied line, so the result ends in one even when the
        // text did not.
        out.append(line);
        out += '\n';
        // The new body goes directly under the record line. Comments that stood among the old data
        // are kept and follow it.
        if (in_target && !done) {
            out += record_body(rec);
            done = true;
        }
    }
    if (done) return 0;
    err = "the record has gone";
    return ENXIO;
}

}  // namespace tallo
