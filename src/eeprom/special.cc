// The special variables: the security mode and password, and the logo.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eeprom/eeprom.h"
#include "platform/command/command.h"

namespace eeprom {

namespace {

// Sets the option variables that need more than a plain store. find_opvar looks a name up in a
// table ended by a null name, and the entry leads to its handlers. The i_ handlers fill the
// caller's request with the name, a NUL and the value bytes, and oprom_size covers all three. A
// failure at any step ends the program through command::finish, so a later write happens only
// after the earlier ones succeeded.
const opvar opvars[] = {
    {"security-mode", i_secure, nullptr},
    {"security-password", i_passwd, o_passwd},
    {"oem-logo", i_oemlogo, nullptr},
    {nullptr, nullptr, nullptr},
};

constexpr const char* password_var = "security-password";
constexpr int password_limit = 8;
// One bit per pixel: 64 * 64 = 4096 bits, or 512 bytes.
constexpr size_t logo_bytes = 64 * 64 / 8;

// The current value of `name` as text; ends the program when it cannot be read or is empty.
std::string current_value(const char* name) {
    auto req = std::make_unique<request>();
    std::strncpy(req->oprom_array, name, fwprop::FWPROP_MAXNAME);
    req->oprom_size = fwprop::FWPROP_MAXVALUE;
    if (getpropval(req.get()) || req->oprom_size == 0) {
        std::printf("%s: data not available.\n", name);
        command::finish(1);
    }
    // The reported size is held to the array, and strnlen stops at a NUL, so a value stored with
    // its terminator still compares equal to "none".
    size_t size = std::min<size_t>(req->oprom_size, sizeof req->oprom_array);
    return std::string(req->oprom_array, strnlen(req->oprom_array, size));
}

// Writes name = the `size` bytes of `value`; a failure ends the program.
void write_or_exit(request* req, const char* name, const void* value, size_t size) {
    size_t nlen = std::strlen(name);
    std::memset(req, 0, sizeof *req);
    std::memcpy(req->oprom_array, name, nlen + 1);
    std::memcpy(req->oprom_array + nlen + 1, value, size);
    // The value's own NUL is not counted: security-mode set to full gives 13 + 1 + 4 = 18.
    req->oprom_size = static_cast<uint32_t>(nlen + 1 + size);
    if (setpropval(req)) command::finish(1);
}

// Asks for a password and writes it; ends the program when none is given.
void new_password(request* req) {
    char password[password_limit + 1] = {};
    if (!get_password(password, password_limit)) command::finish(1);
    write_or_exit(req, password_var, password, std::strlen(password));
    // The request holds a second copy of the password, so both are wiped; explicit_bzero is not
    // optimized away as a plain memset could be.
    explicit_bzero(password, sizeof password);
    explicit_bzero(req, sizeof *req);
}

[[noreturn]] void invalid_mode() {
    std::printf("Invalid security mode, mode unchanged.\n");
    command::finish(1);
}

}  // namespace

const opvar* find_opvar(const char* name) {
    for (const opvar* v = opvars; v->name; ++v)
        if (std::strcmp(v->name, name) == 0) return v;
    return nullptr;
}

void i_secure(const char* name, const char* value, request* req) {
    bool was_none = current_value(name) == "none";
    if (std::strlen(value) > 32) invalid_mode();
    std::string mode = value;
    if (mode == "full" || mode == "command") {
        // The password goes in before the mode, so if none is given or its write fails, the mode
        // is still none. A change between full and command keeps the existing password.
        if (was_none) new_password(req);
        write_or_exit(req, name, value, mode.size());
    } else if (mode == "none") {
        write_or_exit(req, name, value, mode.size());
        if (!was_none) {
            static const char cleared[password_limit] = {};
            // Overwrites the old password with eight zero bytes, sent at full length because
            // strlen would give 0.
            write_or_exit(req, password_var, cleared, sizeof cleared);
        }
    } else {
        invalid_mode();
    }
}

void i_passwd(const char*, const char*, request* req) {
    if (current_value("security-mode") == "none") {
        std::printf("Not in secure mode\n");
        command::finish(1);
    }
    new_password(req);
}

void o_passwd(const char*, const char*) {}

void i_oemlogo(const char* name, const char* value, request* req) {
    size_t nlen = std::strlen(name);
    std::memcpy(req->oprom_array, name, nlen + 1);
    unsigned char* logo = reinterpret_cast<unsigned char*>(req->oprom_array + nlen + 1);
    // The picture is decoded straight into its place behind the name, giving 8 + 1 + 512 = 521
    // bytes in all.
    if (loadlogo(value, 64, 64, logo)) command::finish(1);
    req->oprom_size = static_cast<uint32_t>(nlen + 1 + logo_bytes);
    int err = prom_fd->ioctl(fwprop::FWPROPSETOPT2, req);
    if (err) {
        errno = err;
        command::finish(_error(1, "FWPROPSETOPT2"));
    }
}

}  // namespace eeprom
