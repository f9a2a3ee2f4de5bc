// Port probes on Linux: LPGETSTATUS for lp and usblp devices, nothing for the others.
#include "platform/lpport/lpport.h"

#include <linux/lp.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace lpport {

namespace {

// The status byte of a Linux printer device, or an errno value.
int lp_status(int fd, uint8_t& s) {
    int status = 0;
    if (::ioctl(fd, LPGETSTATUS, &status) != 0) return errno;
    s = static_cast<uint8_t>(status);
    return 0;
}

}  // namespace

port_kind probe(int fd) {
    uint8_t s = 0;
    if (lp_status(fd, s) == 0) return port_kind::prnio;
    return port_kind::none;
}

int prn_get_status(int fd, bool& ready) {
    uint8_t s = 0;
    if (int err = lp_status(fd, s)) return err;
    ready = (s & 0x38) == 0x18;
    return 0;
}

int prn_get_1284_status(int fd, uint8_t& s) {
    return lp_status(fd, s);
}

int bpp_testio(int) {
    return ENOTTY;
}
int bpp_get_err(int, uint8_t&) {
    return ENOTTY;
}
int spif_get_params(int, spif_params&) {
    return ENOTTY;
}
int spif_set_params(int, const spif_params&) {
    return ENOTTY;
}

int flush_output(int fd) {
    return ::tcflush(fd, TCOFLUSH) == 0 ? 0 : errno;
}

}  // namespace lpport
