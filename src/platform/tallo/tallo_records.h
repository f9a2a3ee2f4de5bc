// The records a source hands the library: identity, metadata and data, before they are
// laid out in a chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallo {

// One named value.  Integers keep their bits in `bits`; character data and strings their
// bytes in `text` (character data at most 16 bytes).
struct named_value {
    std::string name;
    std::uint8_t type = 0;
    std::uint64_t bits = 0;
    std::string text;
    bool null_string = false;  // a string value without a pointer
};

// One record of a source.
struct record_image {
    std::string module;
    std::int32_t instance = 0;
    std::string name;
    std::uint8_t type = 0;
    std::string cls;
    std::int64_t crtime = 0;
    std::uint32_t ndata = 0;
    std::vector<unsigned char> data;  // every type but named
    std::vector<named_value> named;   // named records

    // Module, instance and name: what tells records apart.
    bool same_record(const record_image& o) const {
        return instance == o.instance && module == o.module && name == o.name && type == o.type;
    }
};

// Where records come from.  Each operation answers 0 or an errno value, with `why` saying
// in words what failed.
class source {
  public:
    virtual ~source() = default;
    // The records present now.
    virtual int list(std::vector<record_image>& out, std::string& why) = 0;
    // Fills the data (and data count) of `rec` afresh.
    virtual int fetch(record_image& rec, std::string& why) = 0;
    // Takes new data for `rec`.
    virtual int store(const record_image& rec, std::string& why) = 0;
};

}  // namespace tallo
