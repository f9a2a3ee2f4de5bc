// Fuzz target: command-line lists, -o arguments, argument areas and terminal paths of any shape.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tasklist/format_table.h"
#include "tasklist/formatters.h"
#include "tasklist/lists.h"
#include "tasklist/terminal_names.h"

// Feeds the same bytes to each text routine in turn and drops the results; a run fails only by
// crashing or by a sanitizer report. Numbers are read only from items that numeric_item accepts,
// as item_value expects.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& item : tasklist::list_items(text)) {
        if (tasklist::numeric_item(item)) (void)tasklist::item_value(item);
    }
    // Built once and kept, since it does not depend on the input.
    static const auto table = tasklist::make_format_table(7);
    tasklist::column_list cols;
    std::vector<std::string> unknown;
    bool lwps = false;
    tasklist::parse_format(text, table, cols, unknown, lwps);

    char area[80];
    std::memset(area, 0, sizeof area);
    std::memcpy(area, data, size < sizeof area ? size : sizeof area);
    // Taken before the cleaning, so that fit_width also meets raw bytes that clean_args would have
    // removed.
    char copy[80];
    std::memcpy(copy, area, sizeof area);
    tasklist::clean_args(area, sizeof area);
    (void)tasklist::fit_width(area, sizeof area, 35);
    (void)tasklist::fit_width(copy, 16, 8);

    std::string path(text.substr(0, 127));
    // The callee gets a C string, which ends at the first NUL anyway.
    path.erase(std::find(path.begin(), path.end(), '\0'), path.end());
    char name[16];
    tasklist::terminal_names::name_from_path(path.c_str(), name);
    return 0;
}
