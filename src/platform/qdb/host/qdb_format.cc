// The debugger's printf dialect.
#include "platform/qdb/host/qdb_format.h"

#include <cstring>

namespace qdb {

namespace {

struct spec {
    bool left = false, zero = false, plus = false, space = false, alt = false;
    int width = 0;
    int precision = -1;  // none
    arg_size size = arg_size::none;
};

int bits_of(arg_size s) {
    switch (s) {
        case arg_size::hh:
            return 8;
        case arg_size::h:
            return 16;
        case arg_size::none:
            return 32;
        default:
            return 64;
    }
}

// Appends `body` (the digits, or the text) to `out` padded to the spec's width; `prefix`
// (sign, "0x") goes before any zero padding.
void pad_out(std::string& out, const spec& sp, std::string_view prefix, std::string_view body,
             bool zero_pad) {
    const size_t len = prefix.size() + body.size();
    const size_t fill = sp.width > 0 && static_cast<size_t>(sp.width) > len ? sp.width - len : 0;
    if (sp.left) {
        out.append(prefix).append(body).append(fill, ' ');
    } else if (zero_pad) {
        out.append(prefix).append(fill, '0').append(body);
    } else {
        out.append(fill, ' ').append(prefix).append(body);
    }
}

void put_integer(std::string& out, const spec& sp, char conv, int64_t raw) {
    const int bits = bits_of(sp.size);
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    uint64_t mag = static_cast<uint64_t>(raw) & mask;
    std::string prefix;
    const bool is_signed = conv == 'd' || conv == 'i';
    if (is_signed) {
        const uint64_t sign_bit = uint64_t{1} << (bits - 1);
        if (mag & sign_bit) {
            prefix = "-";
            mag = (~mag + 1) & mask;
        } else if (sp.plus) {
            prefix = "+";
        } else if (sp.space) {
            prefix = " ";
        }
    }
    unsigned base = 10;
    const char* digits = "0123456789abcdef";
    if (conv == 'o') base = 8;
    if (conv == 'x' || conv == 'X' || conv == 'r') base = 16;
    if (conv == 'X') digits = "0123456789ABCDEF";
    if (sp.alt && base == 16) prefix += conv == 'X' ? "0X" : "0x";

    std::string body;
    for (uint64_t v = mag; v != 0; v /= base) body.insert(body.begin(), digits[v % base]);
    // C prints no digit for zero at precision 0; the alternate hexadecimal form still
    // shows it.
    if (body.empty() && (sp.precision != 0 || (sp.alt && base == 16))) body = "0";
    if (sp.precision > 0 && static_cast<size_t>(sp.precision) > body.size())
        body.insert(0, sp.precision - body.size(), '0');
    if (sp.alt && base == 8 && (body.empty() || body[0] != '0')) body.insert(0, "0");
    pad_out(out, sp, prefix, body, sp.zero && !sp.left && sp.precision < 0);
}

// Reads a width or precision: digits, saturating, or "*" from the arguments.
int read_number(std::string_view f, size_t& i) {
    int n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        n = n * 10 + (f[i] - '0');
        if (n > max_field_width) n = max_field_width;
        ++i;
    }
    return n;
}

int clamp_field(int64_t v) {
    if (v > max_field_width) return max_field_width;
    if (v < -max_field_width) return -max_field_width;
    return static_cast<int>(v);
}

// Reads the flags, width, precision and size letters of one conversion from f[i] on, up to
// and past its conversion letter, which is returned (0 when the format ends first).  A "*"
// takes its number from the arguments.
char read_spec(std::string_view f, size_t& i, format_args& args, spec& sp) {
    while (i < f.size()) {
        const char k = f[i];
        switch (k) {
            case '-':
                sp.left = true;
                ++i;
                break;
            case '+':
                sp.plus = true;
                ++i;
                break;
            case ' ':
                sp.space = true;
                ++i;
                break;
            case '#':
                sp.alt = true;
                ++i;
                break;
            case '0':
                sp.zero = true;
                ++i;
                break;
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                sp.width = read_number(f, i);
                break;
            case '*': {
                ++i;
                const int w = clamp_field(args.next_integer(arg_size::none));
                if (w < 0) sp.left = true;
                sp.width = w < 0 ? -w : w;
                break;
            }
            case '.':
                ++i;
                if (i < f.size() && f[i] == '*') {
                    ++i;
                    const int p = clamp_field(args.next_integer(arg_size::none));
                    sp.precision = p < 0 ? -1 : p;
                } else {
                    sp.precision = read_number(f, i);
                }
                break;
            case 'h':
                ++i;
                sp.size = sp.size == arg_size::h ? arg_size::hh : arg_size::h;
                break;
            case 'l':
                ++i;
                sp.size = sp.size == arg_size::l ? arg_size::ll : arg_size::l;
                break;
            default:
                ++i;
                if (k != '\0') return k;
                break;  // a NUL byte is skipped like a flag
        }
    }
    return 0;
}

// Appends one conversion with its argument; false when the dialect has no such
// conversion (nothing is appended then and no argument taken).
bool put_conversion(std::string& out, const spec& sp, char conv, format_args& args) {
    switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'r':
            put_integer(out, sp, conv, args.next_integer(sp.size));
            return true;
        case 'c': {
            const char ch = static_cast<char>(args.next_integer(arg_size::none));
            pad_out(out, sp, {}, std::string_view(&ch, 1), false);
            return true;
        }
        case 's': {
            const char* s = args.next_string();
            std::string_view text = s != nullptr ? std::string_view(s) : "(null)";
            if (sp.precision >= 0 && text.size() > static_cast<size_t>(sp.precision))
                text = text.substr(0, sp.precision);
            pad_out(out, sp, {}, text, false);
            return true;
        }
        case 'p': {
            spec ps = sp;
            ps.alt = true;
            ps.size = arg_size::ll;
            put_integer(out, ps, 'x', static_cast<int64_t>(args.next_pointer()));
            return true;
        }
        case '%':
            out += '%';
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string format(std::string_view f, format_args& args) {
    std::string out;
    size_t i = 0;
    while (i < f.size()) {
        const char c = f[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        const size_t start = i - 1;
        spec sp;
        const char conv = read_spec(f, i, args, sp);
        // Unknown or missing conversion: the text stands as written.
        if (!put_conversion(out, sp, conv, args)) out.append(f.substr(start, i - start));
    }
    return out;
}

}  // namespace qdb
