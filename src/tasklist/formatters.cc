// Percentages, durations, start times, display-width fitting and argument cleaning.
#include "tasklist/formatters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include <langinfo.h>

namespace tasklist {
namespace {

// True when every byte from 0x20 to 0x7e is, in the current locale's
// character set, a printable character of one column by itself (UTF-8 and
// ASCII). The text loops then step over such bytes without converting them:
// most arguments are plain ASCII.
bool plain_ascii() {
    const char* set = ::nl_langinfo(CODESET);
    return std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "ANSI_X3.4-1968") == 0;
}

bool plain_byte(char c) {
    return c >= 0x20 && c < 0x7f;
}

}  // namespace

time_t time_cache::now() {
    if (now_ == -1) now_ = std::time(nullptr);
    return now_;
}

long rounded_seconds(const procfs::timestruc_t& t) {
    return static_cast<long>(t.tv_sec + (t.tv_nsec > 500000000 ? 1 : 0));
}

std::string format_percent(unsigned fraction, int width) {
    unsigned v = ((fraction & 0xffff) * 1000 + 0x7000) >> 15;
    if (v >= 1000) v = 999;
    int w = width - 2 < 2 ? 2 : width - 2;
    std::string text(static_cast<size_t>(w) + 4, '\0');
    int n = std::snprintf(text.data(), text.size(), "%*u.%u", w, v / 10, v % 10);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::string format_duration(long s) {
    if (s < 0) s = 0;
    long days = s / 86400, hours = (s / 3600) % 24, minutes = (s / 60) % 60, seconds = s % 60;
    char buf[48];
    if (days != 0)
        std::snprintf(buf, sizeof buf, "%ld-%.2ld:%.2ld:%.2ld", days, hours, minutes, seconds);
    else if (hours != 0)
        std::snprintf(buf, sizeof buf, "%.2ld:%.2ld:%.2ld", hours, minutes, seconds);
    else
        std::snprintf(buf, sizeof buf, "%ld:%.2ld", minutes, seconds);
    return buf;
}

// How many bytes of `s` make at most `columns` display columns: a date is cut by
// characters, never inside one, in every locale.  Bytes that are no character count one
// column each.
static size_t start_column_bytes(const char* s, int columns) {
    size_t bytes = 0;
    int used = 0;
    std::mbstate_t st{};
    while (s[bytes] != '\0') {
        wchar_t wc;
        size_t len = std::mbrtowc(&wc, s + bytes, MB_CUR_MAX, &st);
        int w = 1;
        if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2) || len == 0) {
            len = 1;
            st = std::mbstate_t{};
        } else if (int cw = ::wcwidth(wc); cw >= 0) {
            w = cw;
        }
        if (used + w > columns) break;
        used += w;
        bytes += len;
    }
    return bytes;
}

std::string format_start(const procfs::timestruc_t& start, time_t now, const char* month_form) {
    time_t t = static_cast<time_t>(rounded_seconds(start));
    struct tm tm;
    if (!localtime_r(&t, &tm)) return "?";
    char buf[64];
    if (now - t <= 86400) {
        std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    } else {
        if (std::strftime(buf, sizeof buf, month_form, &tm) == 0) buf[0] = '\0';
        buf[start_column_bytes(buf, 7)] = '\0';
    }
    return buf;
}

int fit_width(const char* s, int byte_limit, int columns) {
    int bytes = 0, used = 0;
    int longest = static_cast<int>(MB_CUR_MAX);
    std::mbstate_t st{};
    bool fast = plain_ascii();
    while (bytes < byte_limit && s[bytes] != '\0') {
        if (fast && plain_byte(s[bytes])) {
            if (used + 1 > columns) break;
            ++used;
            ++bytes;
            continue;
        }
        int left = byte_limit - bytes;
        wchar_t wc;
        size_t len =
            std::mbrtowc(&wc, s + bytes, static_cast<size_t>(longest < left ? longest : left), &st);
        if (len == static_cast<size_t>(-2)) break;  // the character would pass the limit
        if (len == static_cast<size_t>(-1) || len == 0) return 8;
        int w = ::wcwidth(wc);
        if (w <= 0) return 8;
        if (used + w > columns) break;
        used += w;
        bytes += static_cast<int>(len);
    }
    return bytes;
}

void clean_args(char* area, size_t size) {
    if (size == 0) return;
    area[size - 1] = '\0';
    size_t i = 0;
    bool fast = plain_ascii();
    while (area[i] != '\0') {
        if (fast && plain_byte(area[i])) {
            ++i;
            continue;
        }
        std::mbstate_t st{};
        wchar_t wc;
        size_t room = size - 1 - i;
        size_t len = std::mbrtowc(&wc, area + i, room < 5 ? room : 5, &st);
        bool printable = true;
        if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2) || len == 0) {
            len = 1;
            printable = false;
        } else {
            printable = std::iswprint(static_cast<wint_t>(wc)) != 0;
        }
        if (printable) {
            i += len;
            continue;
        }
        if (i + len >= size - 1) {
            area[i] = '\0';
            break;
        }
        std::memmove(area + i, area + i + len, size - i - len);
        std::memset(area + size - len, 0, len);
    }
}

}  // namespace tasklist
