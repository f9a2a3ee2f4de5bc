// Fuzz target: the command line parser, its key definitions (-k and +pos1 -pos2) and the
// -S sizes, error paths included. The input is the arguments, separated by NUL bytes;
// a first byte 'U' parses them in a UTF-8 locale. Where the parser ends the process
// (usage, die), the end is caught: it must be status 2 after one message that begins
// with "sort: " or is the usage text. Where it returns, nothing is written and every key
// has a start at or after the line's beginning and a known type.
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/command/command.h"
#include "sort/field.h"
#include "sort/memory.h"
#include "sort/message.h"
#include "sort/options.h"
#include "sort/settings.h"
#include "sort/stream.h"

namespace {

// How a parse that ends the process ends here instead.
struct ended {
    int status;
};

[[noreturn]] void catch_end(int status) {
    throw ended{status};
}

// sort's messages go to a memory file, read back after each parse; the fuzzer's own
// reports still reach the real standard error.
FILE* captured;
int captured_fd = -1;

void capture_errors() {
    captured_fd = memfd_create("sort-errors", 0);
    if (captured_fd < 0 || (captured = fdopen(captured_fd, "w+")) == nullptr) abort();
    setvbuf(captured, nullptr, _IONBF, 0);
    stderr = captured;
}

std::string take_errors() {
    std::string s;
    off_t n = lseek(captured_fd, 0, SEEK_END);
    s.resize(size_t(n > 0 ? n : 0));
    if (n > 0 && pread(captured_fd, s.data(), s.size(), 0) != ssize_t(n)) abort();
    if (ftruncate(captured_fd, 0) != 0 || fseek(captured, 0, SEEK_SET) != 0) abort();
    return s;
}

void release(sort_t* settings) {
    while (field_t* k = settings->keys) {
        settings->keys = k->next;
        field_delete(k);
    }
    while (stream_t* s = settings->inputs) {
        settings->inputs = s->next;
        free(s->path);
        free(s);
    }
}

// A -S text the parser must read as its plain number of bytes: digits and "b".
void check_plain_size(const std::string& word) {
    if (word.size() < 2 || word.size() > 12 || word.back() != 'b') return;
    if (word.find_first_not_of("0123456789") != word.size() - 1) return;
    if (strtomem(word.c_str()) != strtoull(word.c_str(), nullptr, 10)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = [] {
        capture_errors();
        command::set_name("sort");  // as the program's start-up sets it
        fatal_exit = catch_end;
        return true;
    }();
    (void)initialised;
    if (size > 512) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    bool utf8 = !input.empty() && input[0] == 'U';
    if (utf8) input.erase(0, 1);
    static bool in_utf8 = false;
    if (utf8 != in_utf8 || setlocale(LC_ALL, nullptr) == nullptr) {
        setlocale(LC_ALL, utf8 ? "C.UTF-8" : "C");
        in_utf8 = utf8;
    }

    std::vector<std::string> words;
    for (size_t at = 0; at <= input.size() && words.size() < 24;) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos) end = input.size();
        words.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char*> argv;
    std::string name = "sort";
    argv.push_back(name.data());
    for (auto& w : words) {
        argv.push_back(w.data());
        check_plain_size(w);
        (void)strtomem(w.c_str());
    }
    argv.push_back(nullptr);

    static sort_t settings;
    memset(&settings, 0, sizeof settings);
    settings.c_collation = true;
    settings.single_byte = MB_CUR_MAX == 1;
    int status = -1;
    try {
        options(&settings, int(argv.size() - 1), argv.data());
    } catch (const ended& e) {
        status = e.status;
    }
    std::string errors = take_errors();
    if (status >= 0) {
        // One message, and the status of a usage error.
        // One message: the usage text, maybe after the scanner's word on the option, or
        // one diagnostic.
        static const std::string usage_text =
            "usage: sort [-cmu] [-o output] [-T directory] [-S mem] [-z recsz]\n"
            "\t[-dfiMnr] [-b] [-t char] [-k keydef] [+pos1 [-pos2]] files...\n";
        if (status != 2 || errors.empty() || errors.back() != '\n') abort();
        bool ends_in_usage =
            errors.size() >= usage_text.size() &&
            errors.compare(errors.size() - usage_text.size(), std::string::npos, usage_text) == 0;
        std::string before =
            ends_in_usage ? errors.substr(0, errors.size() - usage_text.size()) : errors;
        if (!before.empty() && before.rfind("sort: ", 0) != 0) abort();
        if (before.find("usage: ") != std::string::npos) abort();
    } else {
        if (!errors.empty()) abort();
        if (settings.keys == nullptr) abort();
        if (!settings.standard_input && settings.inputs == nullptr) abort();
        for (const field_t* k = settings.keys; k != nullptr; k = k->next) {
            if (k->start_field < 0 || k->start_offset < 0) abort();
            if (k->type != FIELD_TEXT && k->type != FIELD_MONTH && k->type != FIELD_NUMERIC)
                abort();
        }
    }
    release(&settings);
    return 0;
}
