// Fuzz target: the chain-file reader, and that what it reads is written back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tallo/chain_file.h"

// Arbitrary bytes must either be refused with an error starting "line " or parse into records
// whose written text parses again and is written identically. Texts are compared after the first
// writing, since comments and spacing are not kept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<tallo::record_image> records;
    std::string err;
    if (tallo::parse_chain_file(text, records, err) != 0) {
        if (err.compare(0, 5, "line ") != 0) std::abort();
        return 0;
    }
    std::string once = tallo::format_chain_file(records);
    std::vector<tallo::record_image> again;
    if (tallo::parse_chain_file(once, again, err) != 0) std::abort();
    if (tallo::format_chain_file(again) != once) std::abort();
    return 0;
}
