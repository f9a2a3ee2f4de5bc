// wbprobe: loads a word-resolution module and prints what its hooks answer for a text.
#include <dlfcn.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/command/command.h"
#include "platform/euc/euc_classes.h"

namespace {

using chkind_fn = int (*)(wchar_t);
using bindf_fn = int (*)(wchar_t, wchar_t, int);
using delim_fn = wchar_t* (*)(wchar_t, wchar_t, int);
using filler_fn = wchar_t (*)();

int usage() {
    std::fprintf(stderr, "usage: wbprobe [-e] [-t type] module text\n");
    return command::end_output(2);
}

// The characters of `text`: EUC process codes with -e, else the locale's wide characters.
bool characters(const char* text, bool euc, std::vector<wchar_t>& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
    std::mbstate_t st{};
    while (n > 0) {
        size_t len;
        wchar_t wc;
        if (euc) {
            wint_t code;
            // In both branches len is the number of bytes used; here it is 0 when the sequence is
            // malformed or cut short.
            len = euc_process_code(s, n, &code);
            wc = static_cast<wchar_t>(code);
        } else {
            len = std::mbrtowc(&wc, reinterpret_cast<const char*>(s), n, &st);
            // Invalid (-1) and incomplete (-2) sequences become 0 as well, so the one check below
            // rejects bad input from either branch. strlen stopped before the terminator, so 0
            // cannot mean a null character.
            if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) len = 0;
        }
        if (len == 0) return false;
        out.push_back(wc);
        s += len;
        n -= len;
    }
    return true;
}

// A delimiter as a quoted string of its characters.
std::string quoted(const wchar_t* d) {
    std::string s = "\"";
    for (; *d; ++d) {
        // The longest escape is a backslash, an x and eight hex digits, 11 bytes with the
        // terminator.
        char buf[16];
        if (*d >= 0x20 && *d < 0x7f)
            std::snprintf(buf, sizeof buf, "%c", static_cast<char>(*d));
        else
            std::snprintf(buf, sizeof buf, "\\x%x", static_cast<unsigned>(*d));
        s += buf;
    }
    return s + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    // mbrtowc here and the character functions the modules call follow the process locale, so it
    // must be set before any text is decoded or hook called.
    std::setlocale(LC_ALL, "");
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "wbprobe");
    bool euc = false;
    int type = 0;
    int opt;
    while ((opt = getopt(argc, argv, "et:")) != -1) {
        if (opt == 'e')
            euc = true;
        else if (opt == 't')
            type = std::atoi(optarg);
        else
            return usage();
    }
    if (argc - optind != 2) return usage();
    // RTLD_NOW makes an unresolved function fail here, where dlerror can report it, not at the
    // first hook call. The module is never closed, so the hook pointers stay valid until exit.
    void* module = dlopen(argv[optind], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        command::warnx("%s", dlerror());
        return command::end_output(1);
    }
    auto chkind = reinterpret_cast<chkind_fn>(dlsym(module, "_wdchkind_"));
    auto bindf = reinterpret_cast<bindf_fn>(dlsym(module, "_wdbindf_"));
    auto delim = reinterpret_cast<delim_fn>(dlsym(module, "_wddelim_"));
    auto filler = reinterpret_cast<filler_fn>(dlsym(module, "_mcfiller_"));
    if (!chkind || !bindf || !delim || !filler) {
        command::warnx("%s: not a word-resolution module", argv[optind]);
        return command::end_output(1);
    }
    std::vector<wchar_t> text;
    // The whole text is decoded before anything is printed, so a bad character leaves no partial
    // answers.
    if (!characters(argv[optind + 1], euc, text)) {
        command::warnx("invalid character in the text");
        return command::end_output(1);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        std::printf("char 0x%08x kind %d\n", static_cast<unsigned>(text[i]), chkind(text[i]));
        // Two characters give two char lines with one pair line between them. The next delim call
        // overwrites the module's buffer, but quoted has copied it by then.
        if (i + 1 < text.size())
            std::printf("pair bind %d delim %s\n", bindf(text[i], text[i + 1], type),
                        quoted(delim(text[i], text[i + 1], type)).c_str());
    }
    std::printf("filler 0x%08x\n", static_cast<unsigned>(filler()));
    // Buffered answers may fail to be written only at this point, so the exit status has to come
    // from end_output: with /dev/full as stdout it is 1, not 0.
    return command::end_output(0);
}
