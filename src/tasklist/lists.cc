// Splitting list arguments into items and turning items into list entries.
#include "tasklist/lists.h"

#include "platform/procfs/ttyname_dev.h"

#include <sys/stat.h>

namespace tasklist {
namespace {

// Splits list arguments into items and turns items into numbers or terminal entries. The number
// readers stop at the first character that is no digit and report nothing about it, so
// numeric_item must come before item_value where the whole item has to be a number.
bool separator(char c) {
    return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::vector<std::string> list_items(std::string_view arg) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < arg.size()) {
        while (i < arg.size() && separator(arg[i])) ++i;
        // Only separators were left, so no empty item is added.
        if (i >= arg.size()) break;
        size_t s = i;
        while (i < arg.size() && !separator(arg[i])) ++i;
        std::string_view item = arg.substr(s, i - s);
        out.emplace_back(item.substr(0, TOKEN_MAX));
    }
    return out;
}

bool numeric_item(std::string_view item) {
    if (item.empty()) return false;
    for (char c : item)
        if (c < '0' || c > '9') return false;
    return true;
}

int32_t item_value(std::string_view item) {
    int64_t v = 0;
    for (char c : item) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Tested after each digit, so v stays far below the 64-bit limit however long the item is.
        if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

bool id_value(std::string_view item, uint32_t& id) {
    uint64_t v = 0;
    for (char c : item) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // The caller's id is left untouched in this case.
        if (v > UINT32_MAX) return false;
    }
    id = static_cast<uint32_t>(v);
    return true;
}

term_entry terminal_item(std::string_view item) {
    term_entry t;
    if (!item.empty() && item[0] >= '0' && item[0] <= '9') t.name = "tty";
    t.name.append(item);
    // The cut comes before the lookup, so stat sees the same name that the entry keeps.
    if (t.name.size() > 30) t.name.resize(30);
    struct stat sb;
    std::string path = std::string(procfs::device_dir()) + "/" + t.name;
    if (::stat(path.c_str(), &sb) == 0) t.dev = static_cast<int64_t>(sb.st_rdev);
    return t;
}

}  // namespace tasklist
