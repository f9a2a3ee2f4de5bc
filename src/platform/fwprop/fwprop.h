// The firmware-property driver "/dev/fwprop": its four requests and their record.
//
// On Linux the device path is opened as follows:
//   - a character device gets the requests as real ioctls, with the numbers and the
//     record below;
//   - a regular file is a property store (fwprop_store.h): it answers the same requests
//     with the same layout, limits and errors;
//   - at the device's own path `FWPROP_DEVICE`, nothing (or anything else) answers ENXIO,
//     "no such device": this machine has no firmware variables;
//   - at any other path, a missing file is ENOENT, a directory EISDIR, and any other kind
//     of file ENODEV.
// Requests answer 0 or an errno value; nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fwprop {

constexpr unsigned long FWPROPGETOPT = 0x4F01;   // read a variable
constexpr unsigned long FWPROPSETOPT = 0x4F02;   // write a variable (text value)
constexpr unsigned long FWPROPNXTOPT = 0x4F03;   // the name after the one given
constexpr unsigned long FWPROPSETOPT2 = 0x4F04;  // write a variable (binary value)

constexpr const char* FWPROP_DEVICE = "/dev/fwprop";  // the driver's node

constexpr size_t FWPROP_BUFSIZE = 8192;
constexpr size_t FWPROP_MAXNAME = 128;    // room for a name with its NUL
constexpr size_t FWPROP_MAXVALUE = 8060;  // room for a value read

// The argument of every request: in, the number of meaningful bytes (or the room offered
// for a read); out, the number of bytes returned.  Native byte order.
struct fwprop_req_t {
    uint32_t oprom_size;
    char oprom_array[FWPROP_BUFSIZE - sizeof(uint32_t)];
};
static_assert(sizeof(fwprop_req_t) == FWPROP_BUFSIZE);
static_assert(offsetof(fwprop_req_t, oprom_array) == 4);

// An open device or store.
class device {
  public:
    virtual ~device() = default;
    // Issues `request` on `req`: 0, or an errno value (EINVAL for a malformed request or
    // an unknown variable, EBADF for a write on a read-only open, or the store's I/O
    // error).
    virtual int ioctl(unsigned long request, fwprop_req_t* req) = 0;
    // Closes: 0 or an errno value.
    virtual int close() = 0;
};

// Opens the device at `path` with `mode` (O_RDONLY or O_RDWR) into `out`.  Returns 0, or
// ENXIO (no such device), EAGAIN (a store that another process holds), EIO (a file that
// is no store, or a damaged one), or the error of opening the path.  Where the system's
// text for the error would not say what failed, `detail` receives the text to show in its
// place: what is wrong with a damaged store ("line 3: variable named twice"), or the file
// that failed and why ("/var/lib: Permission denied"); otherwise it is left empty.
int fwprop_open(const char* path, int mode, std::unique_ptr<device>& out, std::string& detail);

}  // namespace fwprop
