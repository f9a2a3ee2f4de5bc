// Memory budget rules and the allocators that end the run when memory runs out.
#include "sort/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sort/message.h"
#include "sort/settings.h"

// Turns a number with an optional one-letter suffix into bytes; a bare number or an unknown suffix
// counts in units of 1024, so "10" gives 10240. Characters after the suffix are ignored. A result
// of 0 stands for rejected text, but "0" gives it too.
uint64_t strtomem(const char* text) {
    double number;
    char suffix = 'k';
    int got = sscanf(text, "%lf%c", &number, &suffix);
    if (got < 1) return 0;
    if (got == 1) suffix = 'k';
    // Negated so that NaN, which fails every comparison, is turned away along with negatives.
    if (!(number >= 0)) return 0;
    double bytes;
    switch (suffix) {
        case '%': {
            if (number > 100) return 0;
            uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
            bytes = number * double(physical / 100);
            break;
        }
        case 'b':
        case 'B':
            bytes = number;
            break;
        case 'm':
        case 'M':
            bytes = number * 1024.0 * 1024.0;
            break;
        case 'g':
        case 'G':
            bytes = number * 1024.0 * 1024.0 * 1024.0;
            break;
        case 't':
        case 'T':
            bytes = number * 1024.0 * 1024.0 * 1024.0 * 1024.0;
            break;
        default:
            bytes = number * 1024.0;
            break;
    }
    // The bound is 2^64: converting a double that large to uint64_t would be undefined.
    if (!std::isfinite(bytes) || bytes >= 18446744073709551616.0) return 0;
    return uint64_t(bytes);
}

// A given size is only raised to 64 KiB; 0 takes three quarters of the free physical memory, held
// between 64 KiB and 16 MiB.
uint64_t available_memory(uint64_t size) {
    if (size != 0) return size > 65536 ? size : 65536;
    uint64_t avail = uint64_t(sysconf(_SC_AVPHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)) / 4 * 3;
    if (avail < 65536) avail = 65536;
    if (avail > 16777216) avail = 16777216;
    return avail;
}

void memory_initialize() {
    // Large blocks come from their own mappings and go back at once, and freed memory at
    // the top of a heap is returned: what the workers free between runs does not stay as
    // the process's memory beyond the budget.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

static uint64_t scratch_bytes;

void set_worker_scratch(uint64_t bytes) {
    scratch_bytes = bytes;
}

uint64_t worker_scratch() {
    return scratch_bytes;
}

// The fraction is the share of an unmapped input's buffer, the array getting the rest: at 32/120,
// 16777216 bytes split into 4473924 and 12303292.
void set_memory_ratio(const sort_t* settings, uint64_t* num, uint64_t* den) {
    if (settings->c_collation) {
        *num = 32, *den = 120;
    } else if (settings->single_byte) {
        *num = 32, *den = 344;
    } else {
        *num = 128, *den = 312;
    }
}

void* xzmap(void* address, size_t length, int protection, int flags, off_t offset) {
    void* p = mmap(address, length, protection, flags | MAP_ANONYMOUS, -1, offset);
    if (p == MAP_FAILED) die(_("can't mmap anonymous memory"));
    return p;
}

void* safe_realloc(void* pointer, size_t size) {
    // Asks for at least one byte, since realloc to size 0 may return null and pass for a failure.
    void* p = realloc(pointer, size == 0 ? 1 : size);
    if (p == nullptr) die(_("unable to reallocate buffer"));
    return p;
}

void safe_free(void* pointer) {
    if (pointer != nullptr) free(pointer);
}
