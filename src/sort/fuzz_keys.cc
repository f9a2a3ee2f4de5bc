// Fuzz target: key definitions and lines from the input; every line's key is built,
// the lines are sorted, and the result must be in order under the same comparison.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sort/field.h"
#include "sort/internal_sort.h"
#include "sort/testing/fuzz_release.h"

namespace {

// Whether one position is a number followed by modifier letters only.
bool acceptable_position(const std::string& part) {
    size_t digits = strspn(part.c_str(), ".0123456789");
    return part.find_first_not_of("bdfiMnr", digits) == std::string::npos;
}

// Whether text parses as a key definition without ending the process.
bool acceptable_keydef(const std::string& text) {
    if (text.empty() || text.size() > 24) return false;
    size_t comma = text.find(',');
    std::string start = text.substr(0, comma);
    std::string rest = comma == std::string::npos ? "" : text.substr(comma + 1);
    if (!acceptable_position(start) || !acceptable_position(rest)) return false;
    if (rest.find(',') != std::string::npos) return false;
    field_t* probe = field_new(nullptr);
    bool ok = field_parse_position(probe, start.c_str(), 2, int(start.size())) == 0 &&
              field_parse_position(probe, rest.c_str(), 0, int(rest.size())) == 0;
    field_delete(probe);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = [] {
        setlocale(LC_ALL, "C");
        return true;
    }();
    (void)initialised;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nl = input.find('\n');
    if (nl == std::string::npos) return 0;
    std::string head = input.substr(0, nl);
    std::string body = input.substr(nl + 1);

    sort_t settings{};
    settings.c_collation = true;
    settings.single_byte = true;
    // The head: an optional separator "t<c> " and then key definitions separated by spaces.
    size_t pos = 0;
    if (head.size() >= 3 && head[0] == 't' && head[2] == ' ') {
        settings.field_separator = uint32_t((unsigned char)head[1]) << 24;
        pos = 3;
    }
    while (pos < head.size()) {
        size_t end = head.find(' ', pos);
        if (end == std::string::npos) end = head.size();
        std::string def = head.substr(pos, end - pos);
        if (acceptable_keydef(def)) field_parse_keydef(&settings, def.c_str());
        pos = end + 1;
    }
    if (settings.keys == nullptr) field_parse_keydef(&settings, "1");
    field_initialize(&settings);
    field_choose_conversions(&settings);

    std::vector<line_rec_t> lines;
    for (size_t start = 0; start < body.size();) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        line_rec_t line{};
        line.text = body.data() + start;
        line.length = int64_t(end - start);
        field_convert(settings.keys, &line, KEY_GROWS, separator_arg(&settings));
        lines.push_back(line);
        start = end + 1;
    }
    std::vector<line_rec_t*> records;
    for (auto& l : lines) records.push_back(&l);
    sort_set_keys_are_lines(false);
    sort_multikey(records.data(), records.size(), 0, collated, 0);
    for (size_t i = 1; i < records.size(); i++)
        if (collated(records[i - 1], records[i], 0, 0) > 0) abort();
    release_all(lines, settings);
    return 0;
}
