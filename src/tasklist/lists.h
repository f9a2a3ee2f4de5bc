// Selection lists of the process lister: IDs, users and groups, terminals.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tasklist {

// The longest list item kept: items are copied into a 30-byte scratch token.
inline constexpr size_t TOKEN_MAX = 29;

// Splits a list argument into items separated by commas and/or white space,
// each cut to TOKEN_MAX characters.
std::vector<std::string> list_items(std::string_view arg);

// An item of -p, -g or -s: decimal digits only, at least one.
bool numeric_item(std::string_view item);
// Its value; values beyond the range of IDs become INT32_MAX (matching nothing).
int32_t item_value(std::string_view item);
// The value of a -u, -U or -G item's leading digits as a user or group ID
// (the whole 32-bit range); false when it lies beyond (no such ID).
bool id_value(std::string_view item, uint32_t& id);

// A user (-u, -U) or group (-G) list entry: the name as given, later the
// database's numeric ID and name.
struct name_entry {
    std::string name;
    uint32_t id = 0;
};

// A terminal list entry: its name and device number (-1 when unknown).
struct term_entry {
    std::string name;
    int64_t dev = -1;
};

// The terminal list entry for a -t item: names that begin with a digit get
// "tty" in front (04 is tty04), the name holds at most 30 characters, and the
// device number is that of /dev/<name> when it exists.
term_entry terminal_item(std::string_view item);

}  // namespace tasklist
