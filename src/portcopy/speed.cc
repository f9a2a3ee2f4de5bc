// The speed table: the line-speed codes that Linux has, in bits per second.
#include "portcopy/speed.h"

namespace portcopy {

namespace {

struct speed_entry {
    speed_t code;
    long bps;
};

// 76800, 153600 and 307200 have no Linux code.
const speed_entry speeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 135},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
};

}  // namespace

long speed_of(speed_t code) {
    for (const speed_entry& e : speeds)
        if (e.code == code) return e.bps;
    return 0;
}

long line_speed(int fd) {
    struct termios t;
    if (::tcgetattr(fd, &t) != 0) return 1200;
    long bps = speed_of(::cfgetospeed(&t));
    return bps ? bps : 1200;
}

}  // namespace portcopy
