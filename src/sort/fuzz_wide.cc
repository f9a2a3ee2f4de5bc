// Fuzz target of the wide path in a UTF-8 locale: the input read by the fast UTF-8
// reader (and by its portable path), through stdio buffers and reads of sizes taken from
// the input, must give the characters that the C library's mbrtowc finds and stop where
// it finds a broken sequence; the characters written back must be the bytes of wcrtomb;
// the lines
// read then get whole-line keys (long ones kept short), are sorted, and must be in order
// under the comparison of their whole transforms.
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sort/field.h"
#include "sort/internal_sort.h"
#include "sort/testing/fuzz_release.h"
#include "sort/utf8_stream.h"

namespace {

// Reads all of data through a FILE with a buffer of buffer_size bytes, room characters
// at a time; *failed when reading stopped at a broken sequence.
std::wstring read_all(const uint8_t* data, size_t size, size_t buffer_size, size_t room,
                      bool careful, bool* failed) {
    std::wstring out;
    *failed = false;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) abort();
    std::vector<char> buffer(buffer_size);
    setvbuf(f, buffer.data(), _IOFBF, buffer_size);
    std::vector<wchar_t> chunk(room);
    for (;;) {
        size_t n = utf8_read(f, chunk.data(), room, careful, failed);
        out.append(chunk.data(), n);
        if (*failed || n == 0) break;
    }
    fclose(f);
    return out;
}

// The characters that mbrtowc finds in data, up to the first sequence that is broken
// or cut off by the end; *failed when there is one.
std::wstring reference(const uint8_t* data, size_t size, bool* failed) {
    std::wstring out;
    mbstate_t st{};
    *failed = false;
    for (size_t at = 0; at < size;) {
        wchar_t w;
        size_t r = mbrtowc(&w, reinterpret_cast<const char*>(data + at), size - at, &st);
        if (r == size_t(-1) || r == size_t(-2)) {
            *failed = true;
            break;
        }
        if (r == 0) r = 1;  // the 0 character
        out += w;
        at += r;
    }
    return out;
}

// The bytes wcrtomb makes of text.
std::string reference_bytes(const std::wstring& text) {
    std::string out;
    mbstate_t st{};
    char buf[MB_LEN_MAX];
    for (wchar_t w : text) {
        size_t r = wcrtomb(buf, w, &st);
        if (r == size_t(-1)) abort();
        out.append(buf, r);
    }
    return out;
}

}  // namespace

// The lines under a month key of the first field, whose ties the line's transform at the
// end of the key decides: sorted in the order of the month key alone, and where that
// ties, of the whole transforms.
static void check_month_keys(std::vector<std::wstring>& texts) {
    sort_t settings{};
    field_parse_keydef(&settings, "1,1M");
    field_choose_conversions(&settings);
    std::vector<std::string> month(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        line_rec_t l{};
        l.text = reinterpret_cast<char*>(texts[i].data());
        l.length = int64_t(texts[i].size());
        field_convert_wide(settings.keys, &l, KEY_GROWS, 0);
        month[i].assign(l.key, size_t(l.key_length));
        free(l.key);
    }
    field_set_line_in_key(true);
    std::vector<line_rec_t> lines(texts.size());
    std::vector<line_rec_t*> records;
    for (size_t i = 0; i < texts.size(); i++) {
        line_rec_t& l = lines[i];
        l.text = reinterpret_cast<char*>(texts[i].data());
        l.length = int64_t(texts[i].size());
        field_convert_wide(settings.keys, &l, KEY_GROWS, 0);
        l.key_capacity = l.key_length;
        records.push_back(&l);
    }
    sort_set_rest_area(nullptr, 0);  // rests compared pair by pair
    sort_multikey(records.data(), records.size(), 0, collated_wide, COLL_KEYS_ONLY);
    for (size_t i = 1; i < records.size(); i++) {
        const std::string& a = month[size_t(records[i - 1] - lines.data())];
        const std::string& b = month[size_t(records[i] - lines.data())];
        if (a > b) abort();  // unsigned bytes: the key order
        if (a == b && compare_whole_wide(records[i - 1], records[i]) > 0) abort();
    }
    field_set_line_in_key(false);
    field_set_wide_prefix(false);
    release_all(lines, settings);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool have_locale =
        setlocale(LC_ALL, "en_US.UTF-8") != nullptr || setlocale(LC_ALL, "C.UTF-8") != nullptr;
    if (!have_locale || size < 3) return 0;
    // Now and then too little room for the rests of truncated keys: they are then
    // compared pair by pair.
    bool short_of_room = (data[0] & 0x80) != 0;
    size_t buffer_size = 1 + data[0] % 64;
    size_t room = 2 + data[1] % 40;
    data += 2, size -= 2;
    bool fast_failed, portable_failed, library_failed;
    std::wstring fast = read_all(data, size, buffer_size, room, false, &fast_failed);
    utf8_set_portable(true);
    std::wstring portable = read_all(data, size, buffer_size, room, false, &portable_failed);
    utf8_set_portable(false);
    std::wstring library = reference(data, size, &library_failed);
    if (fast != library || fast_failed != library_failed) abort();
    if (portable != library || portable_failed != library_failed) abort();
    std::string bytes(fast.size() * 6, '\0');
    bytes.resize(utf8_encode(fast.data(), fast.size(), bytes.data()));
    if (bytes != reference_bytes(fast)) abort();
    if (fast_failed) return 0;

    // The lines, each followed by a 0 character as in a wide stream.
    std::vector<std::wstring> texts;
    for (size_t start = 0; start < fast.size();) {
        size_t end = fast.find(L'\n', start);
        if (end == std::wstring::npos) end = fast.size();
        texts.push_back(fast.substr(start, end - start));
        start = end + 1;
    }
    sort_t settings{};
    field_parse_keydef(&settings, "1");
    field_initialize(&settings);
    field_choose_conversions(&settings);
    field_set_wide_prefix(true);
    std::vector<line_rec_t> lines(texts.size());
    int64_t rests = 0;
    for (size_t i = 0; i < texts.size(); i++) {
        line_rec_t& l = lines[i];
        l.text = reinterpret_cast<char*>(texts[i].data());
        l.length = int64_t(texts[i].size());
        field_convert_wide(settings.keys, &l, KEY_GROWS, 0);
        int64_t rest = field_key_left_out();
        // As in the array: the key's capacity is the key, or the key and its rest
        // stored after it, here when the key equals the one before.
        l.key_capacity = l.key_length;
        if (rest > 0 && i > 0 && lines[i - 1].key_length == l.key_length &&
            memcmp(lines[i - 1].key, l.key, size_t(l.key_length)) == 0) {
            l.key = static_cast<char*>(realloc(l.key, size_t(l.key_length + rest)));
            l.key_capacity += field_key_store_rest(l.key + l.key_length);
        } else {
            rests += rest;
        }
    }
    std::vector<char> rest_area(static_cast<size_t>(short_of_room ? rests / 2 : rests));
    sort_set_rest_area(rest_area.data(), rest_area.size());
    std::vector<line_rec_t*> records;
    for (auto& l : lines) records.push_back(&l);
    sort_set_keys_are_lines(false);
    sort_multikey(records.data(), records.size(), 0, collated_wide, COLL_KEYS_ONLY);
    for (size_t i = 1; i < records.size(); i++) {
        if (compare_whole_wide(records[i - 1], records[i]) > 0) abort();
        if (collated_wide(records[i - 1], records[i], 0, COLL_KEYS_ONLY) > 0) abort();
    }
    sort_set_rest_area(nullptr, 0);
    field_set_wide_prefix(false);
    release_all(lines, settings);
    check_month_keys(texts);
    return 0;
}
