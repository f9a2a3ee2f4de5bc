// Fuzz target: qdb's command lines and the numbers in their arguments.
#include <cstdint>
#include <string_view>

#include "platform/qdb/host/command_line.h"

// Feeds arbitrary bytes to the command-line parser and the number reader. The trap turns a
// successful parse with an empty name into a crash, while rejected lines and arguments that are
// not numbers count as normal results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    qdb::command_line cl;
    qdb::line_status st = qdb::parse_command_line(text, cl);
    if (st == qdb::line_status::ok) {
        if (cl.name.empty()) __builtin_trap();
        for (const std::string& a : cl.args) {
            uint64_t v;
            qdb::argument_value(a, v);
        }
    }
    uint64_t v;
    qdb::argument_value(text, v);
    return 0;
}
