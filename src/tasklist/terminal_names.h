// Terminal names by device number, cached for the run.
#pragma once

#include <cstdint>
#include <deque>

namespace tasklist {

// The names of the terminals met so far.
class terminal_names {
  public:
    // "?" for no terminal (PRNODEV); otherwise the name under /dev ("pts/3",
    // "console"), "??" when no device file has that number. Long paths keep
    // their tail; names hold at most 14 characters.
    const char* lookup(uint64_t dev);

    // The name for a device path as the lookup derives it.
    static void name_from_path(const char* path, char name[16]);

  private:
    struct entry {
        char name[16];
        uint64_t dev;
    };
    std::deque<entry> cache_;
};

}  // namespace tasklist
