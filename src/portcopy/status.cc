// Status functions of the printer ports and the mappings of their status bytes.
#include "portcopy/status.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/lpport/lpport.h"

namespace portcopy {

// Turns what a printer port reports into one status code, and a status code into text.
// choose_status_fn probes a descriptor and gives back the function for its port kind; calling that
// queries the port and, unless the query settles the answer itself, passes the raw byte to the
// kind's mapping.
const char* status_text(int status, int err, char* buf, int size) {
    switch (status) {
        case ST_PAPER_OUT:
            return "out of paper";
        case ST_OFFLINE:
            return "offline";
        case ST_BUSY:
            return "busy";
        case ST_ERROR:
            return "printer error";
        case ST_POWER_OFF:
            return "printer powered off or disconnected";
        case ST_UNKNOWN:
            return "unknown error";
        case ST_TIMEOUT:
            return "communications timeout";
        case ST_QUERY_FAILED:
            // Only this text is built in the caller's buffer, so it lasts as long as `buf`; the
            // others are literals.
            std::snprintf(buf, static_cast<size_t>(size), "ioctl(): %s", std::strerror(err));
            return buf;
        default:
            return "get_status() failed";
    }
}

int map_1284_status(uint8_t s) {
    // Whole values go before single bits: 0x20 and 0xA0 lack bit 0x10 and would read as offline
    // below, and 0xB8 would read as out of paper.
    if ((s & 0x7F) == 0x20) return ST_PAPER_OUT;
    if (s == 0xB8) return ST_POWER_OFF;
    if (!(s & 0x10)) return ST_OFFLINE;
    if (!(s & 0x08)) return ST_ERROR;
    if (s & 0x20) return ST_PAPER_OUT;
    if (s == 0x18) return ST_READY;
    return ST_UNKNOWN;
}

int map_bpp_pins(uint8_t p) {
    // 7 also has bits 0x02 and 0x01, so tested later it would read as offline.
    if (p == 7) return ST_PAPER_OUT;
    if (p & 0x40) return ST_BUSY;
    if (p & 0x02) return ST_OFFLINE;
    if (p & 0x01) return ST_ERROR;
    if (p == 4) return ST_POWER_OFF;
    if (p == 0) return ST_READY;
    return ST_UNKNOWN;
}

int map_spif_state(uint8_t q) {
    // 0x0B contains bit 0x08 and would otherwise read as offline.
    if (q == 0x0B) return ST_PAPER_OUT;
    if (q & 0x04) return ST_BUSY;
    if (q & 0x08) return ST_OFFLINE;
    if (q & 0x02) return ST_ERROR;
    if (q == 1) return ST_POWER_OFF;
    if (q == 0) return ST_READY;
    return ST_UNKNOWN;
}

int prnio_state(int fd) {
    bool ready = false;
    // The status byte is read only when this query fails or reports not ready.
    if (lpport::prn_get_status(fd, ready) == 0 && ready) return ST_READY;
    uint8_t s = 0;
    if (lpport::prn_get_1284_status(fd, s) != 0) return ST_UNKNOWN;
    return map_1284_status(s);
}

int bpp_state(int fd) {
    if (lpport::bpp_testio(fd) == 0) return ST_READY;
    uint8_t pins = 0;
    if (lpport::bpp_get_err(fd, pins) != 0) std::exit(129);
    return map_bpp_pins(pins);
}

int spif_state(int fd) {
    static bool prepared = false;
    lpport::spif_params pp{};
    if (!prepared) {
        // Set before the attempt, so preparation is tried once per process even if it fails.
        prepared = true;
        if (lpport::spif_get_params(fd, pp) == 0) {
            pp.field[6] = 0;
            lpport::spif_set_params(fd, pp);
        }
    }
    ::alarm(5);
    int err = lpport::spif_get_params(fd, pp);
    if (err == EINTR) return ST_TIMEOUT;
    ::alarm(0);
    if (err != 0) {
        std::fprintf(stderr, "ioctl(%d, STC_GPPS, &pp): %s\n", fd, std::strerror(err));
        // Set after the message, because fprintf may change errno.
        errno = err;
        return ST_QUERY_FAILED;
    }
    return map_spif_state(pp.state);
}

int always_ready(int) {
    return ST_READY;
}

status_fn choose_status_fn(int fd) {
    switch (lpport::probe(fd)) {
        case lpport::port_kind::prnio:
            return prnio_state;
        case lpport::port_kind::bpp:
        case lpport::port_kind::ecpp:
            return bpp_state;
        case lpport::port_kind::spif:
            return spif_state;
        case lpport::port_kind::none:
            break;
    }
    // A descriptor of no known port kind has nothing to query.
    return always_ready;
}

}  // namespace portcopy
