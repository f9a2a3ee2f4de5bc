// dbg_print: the output hook the link-editor debugging library calls.
#include <cstdarg>
#include <cstdio>

extern "C" [[gnu::format(printf, 1, 2)]] void dbg_print(const char* format, ...);

// Prints the formatted text to standard output, followed by a newline.
extern "C" void dbg_print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::putchar('\n');
}
