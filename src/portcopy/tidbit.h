// tidbit: numeric capabilities of printer types from the compiled terminfo database.
#pragma once

#include <cstddef>
#include <string>

namespace portcopy {

// Called when an allocation fails, before the lookup fails with ENOMEM.
extern void (*lp_alloc_fail_handler)(void);

// `dir` + "/" + `name` (each "/" between parts once).
std::string makepath(const std::string& dir, const std::string& name);

// Looks up the numeric capability `cap` ("cps", "cols", ...) of terminal type `type` and
// stores it in `result`; an absent or cancelled capability, or one beyond the entry's
// numbers, gives -1.  The entry is <dir>/<first letter>/<type> in $TERMINFO (when set and
// not empty), /usr/share/lib/terminfo, /etc/terminfo, /lib/terminfo and /usr/share/terminfo,
// the first that exists.  Returns 0, or -1 with errno: ENOENT (no entry), EBADF (not a
// legacy compiled entry of 1 to 4095 bytes), ENOMEM, EINVAL (`cap` is no numeric
// capability) or the error of reading the file.  Up to 32 entries stay loaded.
int tidbit(const char* type, const char* cap, int* result);

// The numeric capability at `index` of a compiled entry held in `data`: 0 with `result`
// set, or EBADF when `data` is not a legacy compiled entry.  The parser behind tidbit.
int tidbit_parse(const unsigned char* data, size_t size, int index, int* result);

// The position of a numeric capability's short name in terminfo's list, or -1.
int numeric_cap_index(const char* cap);

// Forgets the loaded entries (for tests that change the database).
void tidbit_forget();

}  // namespace portcopy
