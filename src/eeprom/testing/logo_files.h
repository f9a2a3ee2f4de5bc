// A test picture and its logo file text in the 16- and 32-bit item forms.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testlogo {

// 64 x 64 bits: a frame and a diagonal, 8 bytes per row.
inline std::vector<unsigned char> picture() {
    std::vector<unsigned char> p(512, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (y == 0 || y == 63 || x == 0 || x == 63 || x == y)
                p[static_cast<size_t>(y * 8 + x / 8)] |=
                    static_cast<unsigned char>(0x80 >> (x % 8));
    return p;
}

// The logo file of picture() with items of `bits` (16 or 32) bits.
inline std::string logo_text(int bits) {
    std::string s = "/* Format_version=1, Width=64, Height=64, Depth=1, Valid_bits_per_item=" +
                    std::to_string(bits) + "\n */\n";
    std::vector<unsigned char> p = picture();
    int bytes = bits / 8;
    for (size_t i = 0; i < p.size(); i += static_cast<size_t>(bytes)) {
        unsigned long v = 0;
        for (int k = 0; k < bytes; ++k) v = v << 8 | p[i + static_cast<size_t>(k)];
        char item[16];
        std::snprintf(item, sizeof item, "0x%0*lx,", bytes * 2, v);
        s += item;
        s += (i / static_cast<size_t>(bytes)) % 8 == 7 ? "\n" : " ";
    }
    return s;
}

}  // namespace testlogo
