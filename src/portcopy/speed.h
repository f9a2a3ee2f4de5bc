// Line speeds: the terminal settings' speed code in bits per second.
#pragma once

#include <termios.h>

namespace portcopy {

// The line speed of `code` (B50 ... B460800), or 0 for B0 and codes beyond the table.
long speed_of(speed_t code);

// The output line speed of the terminal on `fd`: 1200 when its settings cannot be read
// or name no speed in the table.
long line_speed(int fd);

}  // namespace portcopy
