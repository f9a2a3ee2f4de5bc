// The auxiliary-vector entry types of this platform: names and value decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace taskargs {

enum class aux_decoder { none, user, group, string, hwcap, hwcap2 };

struct aux_entry {
    int64_t type;
    const char* name;  // null for a type the table does not know
    aux_decoder decode;
};

// The table's entry for `type`; {type, nullptr, none} when it has none.
aux_entry aux_entry_for(int64_t type);

// The decoded text of an entry's value (the string is the one read at the
// value's address for string entries, already in display form).
std::string aux_decode(aux_decoder decoder, uint64_t value, const std::optional<std::string>& str);

}  // namespace taskargs
