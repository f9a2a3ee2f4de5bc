// Fuzz target: command-line numbers and executable names from /proc records.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "taskmon/formatters.h"
#include "taskmon/messages.h"

// Feeds the same bytes to the number parser, the name stripper and three formatters, and traps
// when a stripped name is longer than 15 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)once;
    std::string item(reinterpret_cast<const char*>(data), size);
    taskmon::parse_number(item.c_str());
    char name[16] = {};
    // Sixteen input bytes leave no null byte in name; stripfname has to set one itself.
    std::memcpy(name, data, size < sizeof name ? size : sizeof name);
    taskmon::stripfname(name);
    if (std::strlen(name) > 15) __builtin_trap();
    char buf[16];
    if (size >= 8) {
        int64_t v;
        // Copied because data need not be aligned for an int64_t.
        std::memcpy(&v, data, sizeof v);
        taskmon::Format_size(buf, 6, static_cast<uint64_t>(v));
        taskmon::Format_num(buf, 4, static_cast<int32_t>(v));
        taskmon::Format_time(buf, 10, static_cast<uint64_t>(v));
    }
    return 0;
}
