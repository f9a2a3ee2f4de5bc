// Column formatters: sizes, times, percentages, counts, states and names.
#include "taskmon/formatters.h"

#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "platform/project/project.h"

namespace taskmon {

// Turns numbers, state letters and IDs into short column texts, leaving it to snprintf to cut them
// at the caller's size. The numeric formatters change unit or precision at fixed limits to keep to
// a few characters; sizes are rounded to nearest at each step by adding 512, so 20000K shows as
// 20M. stripfname is different: it edits a name in place and depends on the LC_CTYPE locale in
// force.
void Format_size(char* buf, size_t size, uint64_t kb) {
    if (kb < 10000) {
        std::snprintf(buf, size, "%4d%c", static_cast<int>(kb), 'K');
        return;
    }
    uint64_t m = (kb + 512) / 1024;
    if (m < 10000) {
        std::snprintf(buf, size, "%4d%c", static_cast<int>(m), 'M');
        return;
    }
    uint64_t g = (m + 512) / 1024;
    // Address spaces of terabytes (sanitized programs reserve them) would
    // not fit in four digits of gigabytes: they show in terabytes.
    if (g < 10000)
        std::snprintf(buf, size, "%4d%c", static_cast<int>(g), 'G');
    else
        std::snprintf(buf, size, "%4d%c", static_cast<int>((g + 512) / 1024), 'T');
}

void Format_time(char* buf, size_t size, uint64_t secs) {
    // A translated format must keep three int conversions in this order. Hours are not folded into
    // days: 100000 seconds give 27:46:40.
    std::snprintf(buf, size, gettext("%3d:%2.2d:%2.2d"), static_cast<int>(secs / 3600),
                  static_cast<int>(secs % 3600 / 60), static_cast<int>(secs % 60));
}

void Format_pct(char* buf, size_t size, float value) {
    if (value < 0) value = 0;
    if (value > 100) value = 100;
    // Above this limit one decimal would round up to "10.0", a character wider than "9.9".
    if (value < 9.95f)
        std::snprintf(buf, size, "%1.1f", static_cast<double>(value));
    else
        std::snprintf(buf, size, "%.0f", static_cast<double>(value));
}

void Format_num(char* buf, size_t size, int32_t n) {
    // Both units cut rather than round: 99999 gives 99K and 250000 gives .2M.
    if (n >= 100000)
        std::snprintf(buf, size, ".%1dM", n / 100000);
    else if (n >= 1000)
        std::snprintf(buf, size, "%2dK", n / 1000);
    else
        std::snprintf(buf, size, "%3d", n);
}

void Format_state(char* buf, size_t size, char state, int processor) {
    switch (state) {
        case 'I':
            std::snprintf(buf, size, "idle");
            break;
        case 'O':
            // Padding on the right keeps the width the same for processor numbers of one to three
            // digits.
            std::snprintf(buf, size, "cpu%-3d", processor);
            break;
        case 'R':
            std::snprintf(buf, size, "run");
            break;
        case 'S':
            std::snprintf(buf, size, "sleep");
            break;
        case 'T':
            std::snprintf(buf, size, "stop");
            break;
        case 'X':
            std::snprintf(buf, size, "xbrk");
            break;
        case 'Z':
            std::snprintf(buf, size, "zombie");
            break;
        default:
            std::snprintf(buf, size, "?");
            break;
    }
}

void getprojname(char* buf, size_t size, int32_t projid) {
    project::project_t pj;
    char pbuf[4096];
    if (project::project_by_id(projid, &pj, pbuf, sizeof pbuf))
        std::snprintf(buf, size, "%-28s", pj.pj_name);
    else
        std::snprintf(buf, size, "%-6ld", static_cast<long>(projid));
}

void stripfname(char* name) {
    // Written whatever the length, so the caller's buffer must have at least 16 bytes. It also
    // gives strlen an end when all 16 bytes are in use.
    name[15] = '\0';
    size_t len = std::strlen(name);
    std::mbstate_t st{};
    char* out = name;
    const char* p = name;
    while (p < name + len) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, p, static_cast<size_t>(name + len - p), &st);
        // Stops at an invalid sequence (-1) or an incomplete one (-2), and what follows is
        // dropped. A multibyte character split by the cut at byte 15 is thus removed whole.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) break;
        if (std::iswprint(static_cast<wint_t>(wc))) {
            // out never gets ahead of p, so unread bytes are not overwritten. Once something was
            // dropped the two ranges can overlap, hence memmove.
            std::memmove(out, p, n);
            out += n;
        }
        p += n;
    }
    *out = '\0';
}

}  // namespace taskmon
