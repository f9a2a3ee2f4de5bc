// The password dialogue: a no-echo prompt on the controlling terminal, the acceptance rules, a
// retype.
#include <bsd/readpassphrase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eeprom/eeprom.h"
#include "platform/command/command.h"

namespace eeprom {

namespace {

constexpr size_t entry_limit = 255;

// Asks on the controlling terminal with echo off and keeps at most entry_limit characters
// in `out` (entry_limit + 1 bytes); false when there is no terminal or reading fails.
bool ask(const char* prompt, char* out) {
    std::fflush(stdout);
    return readpassphrase(prompt, out, entry_limit + 1, RPP_REQUIRE_TTY) != nullptr;
}

}  // namespace

int password_classes(const char* entry) {
    int c = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(entry); *p; ++p) {
        if (*p >= '0' && *p <= '9')
            c |= 1;
        else if (*p >= 'a' && *p <= 'z')
            c |= 2;
        else if (*p >= 'A' && *p <= 'Z')
            c |= 4;
        else
            c |= 8;
    }
    return c;
}

bool password_acceptable(int c, size_t n) {
    if (c >= 7) return n >= 4;
    if (c == 2 || c == 4) return n >= 6;
    if (c == 3 || c == 5 || c == 6) return n >= 5;
    return false;
}

int get_password(char* destination, int limit) {
    char first[entry_limit + 1], second[entry_limit + 1];
    int result = 0;
    for (int refusals = 0;; ++refusals) {
        std::printf("Changing PROM password:\n");
        if (!ask("New password:", first)) command::finish(_error(0, "failed to get password"));
        if (first[0] == '\0') {
            std::printf("Password unchanged.\n");
            return 0;
        }
        int c = password_classes(first);
        if (!password_acceptable(c, std::strlen(first)) && refusals < 2) {
            std::printf("Please use %s.\n",
                        c == 1 ? "at least one non-numeric character" : "a longer password");
            continue;
        }
        break;
    }
    if (!ask("Retype new password:", second)) {
        explicit_bzero(first, sizeof first);
        command::finish(_error(0, "failed to get password"));
    }
    if (std::strcmp(first, second) != 0) {
        std::printf("Mismatch - password unchanged.\n");
    } else {
        size_t n = strnlen(first, static_cast<size_t>(limit));
        std::memcpy(destination, first, n);
        destination[n] = '\0';
        result = 1;
    }
    explicit_bzero(first, sizeof first);
    explicit_bzero(second, sizeof second);
    return result;
}

}  // namespace eeprom
