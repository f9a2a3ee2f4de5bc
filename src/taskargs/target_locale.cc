// The target's locale from its environment, switching to it, and converting
// its strings to the caller's code set.
#include "taskargs/target_locale.h"

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/command/command.h"
#include "taskargs/escape.h"
#include "taskargs/fatal.h"

namespace taskargs {
namespace {

// The categories of a composite locale name, in its order.
struct category {
    const char* var;  // "LC_CTYPE="
    int id;
};
// derive_locale writes names in this order and switch_locale reads them back by position, so both
// depend on it.
const category categories[6] = {
    {"LC_CTYPE=", LC_CTYPE},     {"LC_NUMERIC=", LC_NUMERIC},   {"LC_TIME=", LC_TIME},
    {"LC_COLLATE=", LC_COLLATE}, {"LC_MONETARY=", LC_MONETARY}, {"LC_MESSAGES=", LC_MESSAGES},
};

bool starts(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The value of `var` in the string `s` = "VAR=value"; none when empty.
std::optional<std::string> value(const std::string& s, const char* var) {
    // Callers have already checked the prefix with starts, so the substring begins right after the
    // "=".
    std::string v = s.substr(std::strlen(var));
    return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

std::string current_ctype() {
    // The returned string may be overwritten by a later setlocale call, so it is returned as a
    // copy.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name && *name ? name : "C";
}

}  // namespace

std::string error_line(const char* what) {
    return std::string(command::name()) + ": " + what + ": " + std::strerror(errno) + "\n";
}

// Collects the six categories and LANG in one pass, then resolves each category. Equal names
// collapse into one plain name; otherwise the result is composite and starts with "/", which is
// how switch_locale tells the two apart. The result is never empty, since "C" is the last resort.
std::string derive_locale(const std::vector<std::optional<std::string>>& env) {
    std::optional<std::string> cat[6], lang;
    for (const std::optional<std::string>& e : env) {
        if (!e) continue;
        if (starts(*e, "LC_ALL=")) {
            std::string v = e->substr(7);
            if (!v.empty())
                for (std::optional<std::string>& c : cat) c = v;
            break;
        }
        // An empty value counts as unset, for every variable (POSIX).
        for (int i = 0; i < 6; ++i)
            if (starts(*e, categories[i].var)) cat[i] = value(*e, categories[i].var);
        if (starts(*e, "LANG=")) lang = value(*e, "LANG=");
    }
    std::string name[6];
    // A category's own variable wins over LANG, and "C" applies when neither is set.
    for (int i = 0; i < 6; ++i) name[i] = cat[i] ? *cat[i] : lang ? *lang : "C";
    bool same = true;
    for (int i = 1; i < 6; ++i) same = same && name[i] == name[0];
    if (same) return name[0];
    std::string composite;
    // LANG=de_DE.UTF-8 with LC_TIME=C gives
    // "/de_DE.UTF-8/de_DE.UTF-8/C/de_DE.UTF-8/de_DE.UTF-8/de_DE.UTF-8".
    for (const std::string& n : name) composite += "/" + n;
    return composite;
}

bool switch_locale(const std::string& locale) {
    if (locale.empty() || locale[0] != '/')
        return std::setlocale(LC_ALL, locale.c_str()) != nullptr;
    // This C library's composite names differ: switch each category alone.
    size_t at = 1;
    for (const category& c : categories) {
        size_t end = locale.find('/', at);
        std::string one = locale.substr(at, end == std::string::npos ? end : end - at);
        // A failure here leaves the earlier categories switched, so the caller has to call
        // restore_locale, as the display constructor does.
        if (!std::setlocale(c.id, one.c_str())) return false;
        at = end == std::string::npos ? locale.size() : end + 1;
    }
    return true;
}

void restore_locale() {
    // This sets the locale named by the program's own environment, not whatever was active before
    // the switch.
    std::setlocale(LC_ALL, "");
}

display::display(const std::string& target_locale, bool ascii)
    : target_locale_(target_locale), ascii_(ascii) {
    if (ascii_) return;
    if (target_locale == "C" || target_locale == "POSIX") {
        ascii_ = true;
        return;
    }
    // The caller's code set and locale name must be copied before the switch, because both queries
    // answer for the current locale.
    std::string own_codeset = nl_langinfo(CODESET);
    std::string own_locale = current_ctype();
    if (!switch_locale(target_locale)) {
        restore_locale();
        // Output already buffered goes out first, so the warnings appear after it.
        command::flush_output();
        command::warnx("Couldn't determine locale of target process.");
        command::warnx("Some strings may not be displayed properly.");
        return;
    }
    std::string target_ctype = current_ctype();
    std::string target_codeset = nl_langinfo(CODESET);
    restore_locale();
    // With the same character type locale or code set, bytes need no conversion, and no descriptor
    // is opened.
    if (target_ctype == own_locale || target_codeset == own_codeset) return;
    conv_ = iconv_open(own_codeset.c_str(), target_codeset.c_str());
    // EINVAL means iconv does not support this pair of code sets, which is tolerated; any other
    // failure ends the program.
    if (conv_ == reinterpret_cast<iconv_t>(-1) && errno != EINVAL)
        throw fatal(error_line("failed to initialize iconv"));
}

display::~display() {
    if (converting()) iconv_close(conv_);
}

std::optional<std::string> display::convert(const std::string& s) const {
    // Each round starts over with twice the room, 64, 128, 256 and so on, until the result fits.
    for (size_t room = 64;; room *= 2) {
        std::string out(room, '\0');
        // The descriptor keeps shift state between calls, so a retry or a new string must first
        // reset it.
        iconv(conv_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(s.data());
        size_t in_left = s.size();
        char* o = out.data();
        size_t o_left = room;
        size_t r = iconv(conv_, &in, &in_left, &o, &o_left);
        // The shift back to the initial state, for stateful code sets.
        if (r != static_cast<size_t>(-1)) r = iconv(conv_, nullptr, nullptr, &o, &o_left);
        if (r != static_cast<size_t>(-1)) {
            out.resize(room - o_left);
            return out;
        }
        if (errno == E2BIG) continue;
        // Invalid or incomplete input gives no result, and show then falls back to ASCII escapes.
        if (errno == EILSEQ || errno == EINVAL) return std::nullopt;
        throw fatal(error_line("iconv(3C) failed unexpectedly"));
    }
}

std::string display::show(const std::string& s) const {
    if (ascii_) return ascii_escape(s, true);
    if (!converting()) return wide_escape(s, true);
    // Decoding and the printable test must follow the target's locale. The locale is process-wide,
    // so it is restored on both the normal and the throwing path.
    switch_locale(target_locale_);
    std::string t;
    try {
        t = wide_escape(s, true);
    } catch (...) {
        restore_locale();
        throw;
    }
    restore_locale();
    std::optional<std::string> converted = convert(t);
    if (!converted) return ascii_escape(s, false);
    // The first pass already doubled backslashes and turned a tab into "\t". Passing true here
    // would double those again and show "\\t"; this pass only escapes what the caller's locale
    // cannot print.
    return wide_escape(*converted, false);
}

}  // namespace taskargs
