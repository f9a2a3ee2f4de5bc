// eeprom: the program's settings, its operations and the special-variable table.
#pragma once

#include <cstdio>
#include <memory>

#include "platform/fwprop/fwprop.h"

namespace eeprom {

using fwprop::fwprop_req_t;

// Program settings.
extern const char* promdev;                      // the device path
extern int verbose;                              // -v: show writes before and after
extern std::unique_ptr<fwprop::device> prom_fd;  // the device while an operation has it
extern const char* progname;                     // message prefix; null until the options are read

// The request buffer of one operation.
using request = fwprop_req_t;

// promopen's answer when the machine has no such device.
constexpr int PROM_NOT_SUPPORTED = -1;

extern const char badarchmsg[];

// The message reporter: "progname: " (once set), the message, and with `with_errno` the
// saved system error's text.  Returns 1.
int _error(int with_errno, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setprogname(const char* argv0);

// Opens promdev (retrying while it is busy): 0, or PROM_NOT_SUPPORTED; any other failure
// ends the program.  promclose ends the program when the close fails.
int promopen(int mode);
void promclose();

// FWPROPGETOPT and FWPROPSETOPT with the failure report: 0 on success, 1 on failure.
int getpropval(request* req);
int setpropval(request* req);

void do_var(const char* operand);
void dump_all();
void print_one(const char* name);
void set_one(const char* name, const char* value);

// One entry of the special-variable table.
struct opvar {
    const char* name;
    void (*in)(const char* name, const char* value, request* req);  // when setting
    void (*out)(const char* name, const char* value);               // when showing
};
// The entry for `name`, or null.
const opvar* find_opvar(const char* name);

void i_secure(const char* name, const char* value, request* req);
void i_passwd(const char* name, const char* value, request* req);
void o_passwd(const char* name, const char* value);
void i_oemlogo(const char* name, const char* value, request* req);

// Asks for a new password (at most `limit` characters kept): 1 when one was given, 0 when
// the password stays unchanged.
int get_password(char* destination, int limit);
// The character classes of an entry (1 digits, 2 lower case, 4 upper case, 8 others) and
// whether an entry of `length` characters with those classes is acceptable.
int password_classes(const char* entry);
bool password_acceptable(int classes, size_t length);

// Reads a logo file into width x height bits: 0, or 1 with the message written.
int loadlogo(const char* path, int width, int height, unsigned char* destination);
// The same over an open stream; `path` names it in messages.
int loadlogo_stream(FILE* fp, const char* path, int width, int height, unsigned char* destination);

}  // namespace eeprom
