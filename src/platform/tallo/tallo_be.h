// Big-endian reading and writing of the figures in record data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tallo {

// Stores and loads unsigned 16-, 32- and 64-bit figures by shifting, most significant byte first,
// so the host's own byte order does not matter and p needs no alignment. No length is checked: the
// caller must have 2, 4 or 8 bytes at p.
inline void put_be16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void put_be32(unsigned char* p, std::uint32_t v) {
    // The shift runs 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline void put_be64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}
inline std::uint16_t get_be16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t get_be32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | p[i];
    return v;
}
inline std::uint64_t get_be64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

}  // namespace tallo
