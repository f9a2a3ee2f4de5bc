// Opening the device and showing, setting and listing variables.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "eeprom/eeprom.h"
#include "platform/command/command.h"

namespace eeprom {

// Opens the device and reads, sets or lists variables through request buffers. do_var opens,
// handles one operand and closes, while dump_all keeps one opening for its whole walk over the
// names. Both work through the shared prom_fd, so promopen must succeed before any get or set, and
// promclose ends its use. Failing to open or close ends the program, whereas a failed get or set
// is reported and the run goes on.
const char* promdev = fwprop::FWPROP_DEVICE;
int verbose = 0;
std::unique_ptr<fwprop::device> prom_fd;
const char badarchmsg[] = "Architecture does not support this command.\n";

namespace {

// A request buffer of the operation's own, cleared.
std::unique_ptr<request> new_request() {
    return std::make_unique<request>();
}

// Turns the error number the device returns into -1 with errno set, because _error takes the
// system's text from errno.
int prom_ioctl(unsigned long what, request* req) {
    int err = prom_fd->ioctl(what, req);
    errno = err;
    return err == 0 ? 0 : -1;
}

[[noreturn]] void not_supported() {
    // Earlier standard output must go out before the message on standard error.
    command::flush_output();
    std::fputs(badarchmsg, stderr);
    command::finish(1);
}

}  // namespace

// Returns only 0 or PROM_NOT_SUPPORTED; a busy device is retried without limit, and other errors
// end the program.
int promopen(int mode) {
    for (;;) {
        std::string detail;
        int err = fwprop::fwprop_open(promdev, mode, prom_fd, detail);
        if (err == 0) return 0;
        if (err == EAGAIN) {
            // Busy: another process holds the device; try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (err == ENXIO) return PROM_NOT_SUPPORTED;
        // A damaged store, or a file other than the device that failed, is named in place
        // of the system's text.
        if (!detail.empty())
            command::finish(_error(0, "cannot open %s: %s", promdev, detail.c_str()));
        errno = err;
        command::finish(_error(1, "cannot open %s", promdev));
    }
}

void promclose() {
    int err = prom_fd->close();
    // The handle is dropped before the error check, so it is gone even when closing failed.
    prom_fd.reset();
    if (err != 0) {
        errno = err;
        command::finish(_error(1, "close error on %s", promdev));
    }
}

int getpropval(request* req) {
    if (prom_ioctl(fwprop::FWPROPGETOPT, req) < 0) return _error(1, "FWPROPGETOPT");
    return 0;
}

int setpropval(request* req) {
    if (prom_ioctl(fwprop::FWPROPSETOPT, req) < 0) return _error(1, "FWPROPSETOPT");
    return 0;
}

void do_var(const char* operand) {
    std::string op = operand;
    size_t eq = op.find('=');
    if (eq != std::string::npos) {
        // Ending the name at the first '=' lets one string serve as both name and value: "a=b=c"
        // gives "a" and "b=c".
        op[eq] = '\0';
        if (promopen(O_RDWR) == PROM_NOT_SUPPORTED) not_supported();
        set_one(op.c_str(), op.c_str() + eq + 1);
    } else {
        if (promopen(O_RDONLY) == PROM_NOT_SUPPORTED) not_supported();
        print_one(op.c_str());
    }
    promclose();
}

void dump_all() {
    if (promopen(O_RDONLY) == PROM_NOT_SUPPORTED) not_supported();
    auto req = new_request();
    for (;;) {
        // The size is set again on each pass because the call changes it, with 0 marking the end
        // of the list. The buffer is not cleared, so each request carries the name from the pass
        // before, and the first carries an empty one.
        req->oprom_size = fwprop::FWPROP_MAXNAME;
        if (prom_ioctl(fwprop::FWPROPNXTOPT, req.get()) < 0)
            command::finish(_error(1, "FWPROPNXTOPT"));
        if (req->oprom_size == 0) {
            promclose();
            return;
        }
        req->oprom_array[fwprop::FWPROP_MAXNAME - 1] = '\0';
        // print_one uses a request of its own, so the name held here for the next step survives.
        print_one(req->oprom_array);
    }
}

void print_one(const char* name) {
    auto req = new_request();
    std::strncpy(req->oprom_array, name, fwprop::FWPROP_MAXNAME);
    req->oprom_size = fwprop::FWPROP_MAXVALUE;
    // A failed get has already been reported by getpropval; an empty value gets only this line.
    if (getpropval(req.get()) || req->oprom_size == 0) {
        std::printf("%s: data not available.\n", name);
        return;
    }
    // The reported size is capped to the buffer, then the value is cut at its first NUL, if there
    // is one: six bytes "true", NUL, "x" print as four characters.
    size_t size = std::min<size_t>(req->oprom_size, sizeof req->oprom_array);
    const void* nul = std::memchr(req->oprom_array, '\0', size);
    int len = static_cast<int>(nul ? static_cast<const char*>(nul) - req->oprom_array : size);
    if (const opvar* v = find_opvar(name); v && v->out) {
        // The out handler takes a plain C string, so the value is copied to gain a terminator.
        std::string value(req->oprom_array, static_cast<size_t>(len));
        v->out(name, value.c_str());
        return;
    }
    std::printf("%s=%.*s\n", name, len, req->oprom_array);
}

void set_one(const char* name, const char* value) {
    if (verbose) {
        std::printf("old:");
        print_one(name);
    }
    if (const opvar* v = find_opvar(name); v && v->in) {
        auto req = new_request();
        v->in(v->name, value, req.get());
    } else {
        size_t nlen = std::strlen(name), vlen = std::strlen(value);
        // The terminator counts towards the limit, so the longest name accepted is FWPROP_MAXNAME
        // - 1 characters.
        if (nlen + 1 > fwprop::FWPROP_MAXNAME) {
            std::printf("%s: invalid property.\n", name);
            return;
        }
        if (vlen >= fwprop::FWPROP_MAXVALUE) {
            std::printf("%s: invalid property value.\n", name);
            return;
        }
        auto req = new_request();
        std::memcpy(req->oprom_array, name, nlen + 1);
        std::memcpy(req->oprom_array + nlen + 1, value, vlen + 1);
        // The request holds name, NUL, value, NUL, but the size leaves out the last NUL: "a" and
        // "bc" copy five bytes and give 4.
        req->oprom_size = static_cast<uint32_t>(nlen + 1 + vlen);
        if (setpropval(req.get())) std::printf("%s: invalid property.\n", name);
    }
    if (verbose) {
        std::printf("new:");
        print_one(name);
    }
}

}  // namespace eeprom
