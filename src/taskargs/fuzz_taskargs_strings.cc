// Fuzz target: target strings as taskargs shows them (escapes in the C and a
// UTF-8 locale) and environment strings as it derives a locale from them.
#include <clocale>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "taskargs/escape.h"
#include "taskargs/target_locale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    s = s.substr(0, s.find('\0'));
    std::string a = taskargs::ascii_escape(s, true);
    for (unsigned char c : a)
        if (c < 0x20 || c >= 0x7f) __builtin_trap();
    std::setlocale(LC_ALL, size % 2 ? "C.UTF-8" : "C");
    try {
        taskargs::wide_escape(s, size % 3 == 0);
    } catch (...) {
    }
    std::vector<std::optional<std::string>> env;
    for (size_t at = 0; at <= s.size();) {
        size_t nl = s.find('\n', at);
        if (nl == std::string::npos) nl = s.size();
        env.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    if (taskargs::derive_locale(env).empty()) __builtin_trap();
    return 0;
}
