// The target qdb reads: an image file holding the target's variables by name and its
// memory by address, each as the target's own bytes.
//
// The image is text, one definition a line; "#" starts a comment, blank lines are skipped:
//
//     var NAME ITEM...      the variable NAME holds these bytes (its size is their count)
//     mem ADDRESS ITEM...   these bytes lie in memory from ADDRESS (hexadecimal, "0x" optional)
//
// Each ITEM adds bytes: "x:HEX" the bytes written in hexadecimal (two digits each); "u8:",
// "u16:", "u32:", "u64:" an unsigned and "s8:" ... "s64:" a signed integer of that many bits
// in decimal, or hexadecimal after "0x", stored most significant byte first.  A variable is
// defined once; memory ranges may touch but not overlap, nor run past the last address.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qdb {

// Why an image was refused: the line (from 1) and what is wrong with it.
struct image_error {
    int line = 0;
    std::string message;
};

class target_image {
  public:
    // Reads an image from its text; on failure returns false with `err` set.
    bool parse(std::string_view text, image_error& err);

    // Copies the variable `name` into `buf` when it fits in `size` bytes and returns its
    // size; -1 when there is no such variable or it does not fit.
    ssize_t read_var(void* buf, size_t size, std::string_view name) const;
    // Copies up to `size` bytes from `addr`, through touching ranges; returns how many,
    // or -1 when nothing is readable at `addr`.
    ssize_t read(void* buf, size_t size, uint64_t addr) const;

  private:
    bool define(std::string_view kind, std::string_view key, std::vector<unsigned char> bytes,
                std::string& why);

    std::map<std::string, std::vector<unsigned char>, std::less<>> vars_;
    std::map<uint64_t, std::vector<unsigned char>> memory_;  // by start address
};

}  // namespace qdb
