// Printer-port probes and status queries for the printer copy filter.
//
// Linux offers one kind of printer port that reports its state: the parallel printer
// devices of the lp driver and the USB printer devices of usblp, which both answer
// LPGETSTATUS with an IEEE 1284 status byte (0x20 paper empty, 0x10 selected, 0x08 no
// error; the lp driver adds 0x80, not busy).  Such a device is the printer-I/O kind.
// The bpp, ecpp and spif parallel ports have no Linux device: their probes never match
// and their queries answer ENOTTY.  Linux has no bidirectional-transfer switch for a
// printer-I/O port, so there is nothing to turn off.
#pragma once

#include <cstdint>

namespace lpport {

// The kinds of port a status function exists for.
enum class port_kind { prnio, bpp, ecpp, spif, none };

// Which kind of port `fd` is, first match in the order of port_kind.
port_kind probe(int fd);

// The printer-I/O status query: 0 with `ready` set when the printer is selected, has
// paper and reports no error; otherwise an errno value.
int prn_get_status(int fd, bool& ready);
// The IEEE 1284 status byte into `s`: 0 or an errno value.
int prn_get_1284_status(int fd, uint8_t& s);

// bpp port queries (no Linux device: ENOTTY).
int bpp_testio(int fd);
int bpp_get_err(int fd, uint8_t& pins);

// spif port parameters (no Linux device: ENOTTY); `q` is the state byte.
struct spif_params {
    uint32_t field[8];
    uint8_t state;
};
int spif_get_params(int fd, spif_params& pp);
int spif_set_params(int fd, const spif_params& pp);

// Discards output queued on `fd` but not yet sent (a terminal's output queue): 0, or an
// errno value (ENOTTY for what is no terminal).  Safe in a signal handler.
int flush_output(int fd);

}  // namespace lpport
