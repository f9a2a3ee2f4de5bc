// The table file: a RES= line, then one quantum per priority level, '#' comments.
#include "RTschedadm/dptbl_file.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "RTschedadm/hrtime.h"

namespace rtsched {

namespace {

// Turns the dispatcher table's quanta into text and reads such text back. When reading,
// line_reader filters out blank and comment lines, parse_res_line takes the first data line, and
// the next n lines each give one quantum; any further data line is an error. In both directions a
// finite quantum is converted through _hrtnewres and then hrtconvert when the text's resolution
// differs from hz. An empty load_error means success. After a failed read, the entries before the
// bad line have already been stored in the caller's table.
constexpr int line_limit = 512;
constexpr const char* separators = " \t\n";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // A longer message is cut to 1023 bytes, because vsnprintf stops at the buffer size and still
    // ends the text with a NUL.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Reads lines (at most line_limit - 1 bytes each) and hands out those that carry data.
class line_reader {
  public:
    explicit line_reader(FILE* in) : in_(in) {}
    // The next line that is not skipped, or null at the end or on a read error (error()
    // then tells); line() counts every line read.
    char* next() {
        // Cleared so that error() reports the failure of this read and not a value left by an
        // earlier call.
        errno = 0;
        while (std::fgets(buf_, sizeof buf_, in_)) {
            ++line_;
            const char* p = buf_ + std::strspn(buf_, separators);
            if (*p != '\0' && *p != '#') return buf_;
            errno = 0;
        }
        // The fallback to EIO keeps error() nonzero after any failed read; read_dptbl relies on
        // that to tell a failure from the end of the file.
        if (std::ferror(in_)) error_ = errno != 0 ? errno : EIO;
        return nullptr;
    }
    int line() const { return line_; }
    int error() const { return error_; }

  private:
    FILE* in_;
    char buf_[line_limit];
    int line_ = 0;
    int error_ = 0;
};

std::string read_failure(const char* progname, const char* path, int err) {
    return format("%s: Can't read %s: %s\n", progname, path, std::strerror(err));
}

// The resolution value of a RES line: unsigned decimal digits, no sign.
bool parse_res_value(const char* text, unsigned long& res) {
    // strtoul would itself accept leading blanks and a sign, so the first character must be a
    // digit. The text is null when the line ended before a value.
    if (!text || *text == '-' || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end;
    unsigned long v = std::strtoul(text, &end, 10);
    // The upper bound lets read_dptbl narrow the value to the 32-bit hrt_res without loss.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
    res = v;
    return true;
}

// The RES line's forms: "RES=v", "RES= v", "RES =v", "RES = v".
bool parse_res_line(char* line, unsigned long& res) {
    char* save;
    char* tok = strtok_r(line, separators, &save);
    if (!tok) return false;
    // The first token's length selects the form: "RES=1000" is longer than 4, "RES=" is 4 and
    // "RES" is 3. Text after the value is not looked at, so "RES=1000 x" is accepted.
    size_t len = std::strlen(tok);
    const char* value = nullptr;
    if (len > 4) {
        if (std::strncmp(tok, "RES=", 4) != 0) return false;
        value = tok + 4;
    } else if (len == 4) {
        if (std::strcmp(tok, "RES=") != 0) return false;
        value = strtok_r(nullptr, separators, &save);
    } else if (len == 3) {
        if (std::strcmp(tok, "RES") != 0) return false;
        char* eq = strtok_r(nullptr, separators, &save);
        if (!eq || eq[0] != '=') return false;
        value = eq[1] == '\0' ? strtok_r(nullptr, separators, &save) : eq + 1;
    } else {
        return false;
    }
    return parse_res_value(value, res);
}

// A quantum token: a whole decimal number.
bool parse_long(const char* text, long& v) {
    errno = 0;
    char* end;
    v = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

load_error print_dptbl(FILE* out, const char* progname, const rt_dpent_t* table, int n,
                       unsigned long res, long hz) {
    std::fprintf(out, "# Real Time Dispatcher Configuration\n");
    std::fprintf(out, "RES=%ld\n\n", static_cast<long>(res));
    std::fprintf(out, "# TIME QUANTUM                    PRIORITY\n");
    std::fprintf(out, "# (rt_quantum)                      LEVEL\n");
    for (int i = 0; i < n; ++i) {
        long q = table[i].rt_quantum;
        // RT_TQINF is a marker and not a length of time, so it is printed as it stands.
        if (res != static_cast<unsigned long>(hz) && q != priocntl_layer::RT_TQINF) {
            // With hz 100 and res 1000, 150 ticks become 1 second and 500/1000, which hrtconvert
            // flattens to 1500. A failure here leaves the header and the earlier rows already
            // written.
            hrtimer_t t{0, static_cast<int32_t>(q), static_cast<uint32_t>(hz)};
            if (_hrtnewres(&t, res, HRT_RNDUP) == -1)
                return format("%s: Can't convert to requested resolution\n", progname);
            if ((q = hrtconvert(&t)) == -1)
                return format(
                    "%s: Can't express time quantum in requested resolution,\n"
                    "try coarser resolution\n",
                    progname);
        }
        std::fprintf(out, "%10ld                    #      %3d\n", q, i);
    }
    return {};
}

load_error read_dptbl(FILE* in, const char* path, const char* progname, rt_dpent_t* table, int n,
                      long hz) {
    line_reader lines(in);
    char* line = lines.next();
    if (!line && lines.error()) return read_failure(progname, path, lines.error());
    if (!line)
        return format("%s: Unexpected end of file in %s before the RES line\n", progname, path);
    unsigned long res = 0;
    if (!parse_res_line(line, res))
        return format("%s: Invalid resolution line (RES=value expected) on line %d\n", progname,
                      lines.line());

    for (int i = 0; i < n; ++i) {
        line = lines.next();
        if (!line && lines.error()) return read_failure(progname, path, lines.error());
        if (!line)
            return format("%s: Too few table entries: end of file after line %d (%d of %d read)\n",
                          progname, lines.line(), i, n);
        char* save;
        char* tok = strtok_r(line, separators, &save);
        long v = 0;
        if (!parse_long(tok, v) || (v <= 0 && v != priocntl_layer::RT_TQINF) || v > INT32_MAX)
            return format("%s: Invalid time quantum on line %d\n", progname, lines.line());
        if (v > 0 && res != static_cast<unsigned long>(hz)) {
            hrtimer_t t{0, static_cast<int32_t>(v), static_cast<uint32_t>(res)};
            // Rounding up keeps a short quantum from becoming 0: 1 at RES=1000 is a tenth of a 100
            // Hz tick and becomes 1. The last test catches results that fit 32 unsigned bits but
            // not the signed field, such as 30000000 at RES=1, which gives 3000000000 ticks.
            if (_hrtnewres(&t, static_cast<unsigned long>(hz), HRT_RNDUP) == -1 ||
                (v = hrtconvert(&t)) == -1 || v > INT32_MAX)
                return format("%s: Can't convert the time quantum on line %d to clock ticks\n",
                              progname, lines.line());
        }
        char* extra = strtok_r(nullptr, separators, &save);
        if (extra && extra[0] != '#')
            return format("%s: Unexpected text after the time quantum on line %d\n", progname,
                          lines.line());
        table[i].rt_quantum = static_cast<int32_t>(v);
    }
    if (lines.next())
        return format("%s: Too many table entries: extra data on line %d\n", progname,
                      lines.line());
    if (lines.error()) return read_failure(progname, path, lines.error());
    return {};
}

}  // namespace rtsched
