// Printer status: the codes, their texts, and the status function of each port kind.
#pragma once

#include <cstdint>

namespace portcopy {

// What a status function answers.
enum status_code : int {
    ST_QUERY_FAILED = -1,
    ST_READY = 0,
    ST_PAPER_OUT = 1,
    ST_OFFLINE = 2,
    ST_BUSY = 3,
    ST_ERROR = 4,
    ST_POWER_OFF = 5,
    ST_UNKNOWN = 6,
    ST_TIMEOUT = 7,
};

// A port's status function: the printer's state on descriptor `fd`.
using status_fn = int (*)(int fd);

// The report text of a status (not translated); `err` is the query's error for -1.
const char* status_text(int status, int err, char* buf, int size);

// The byte mappings of the port kinds.
int map_1284_status(uint8_t s);
int map_bpp_pins(uint8_t p);
int map_spif_state(uint8_t q);

// The status functions.  bpp_state ends the program (status 129) when the port's error
// state cannot be read; spif_state leaves the query's error in errno for -1.
int prnio_state(int fd);
int bpp_state(int fd);
int spif_state(int fd);
int always_ready(int fd);

// Chooses the status function for the port on `fd`, preparing the port as it needs.
status_fn choose_status_fn(int fd);

}  // namespace portcopy
