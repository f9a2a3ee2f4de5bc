// Fuzz target: project database lines of any shape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/project/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view name, comment;
    int32_t id;
    project::parse_project_line(text, name, id, comment);
    return 0;
}
