// The logo file: a header comment with the picture's geometry, then hexadecimal items.
#include <cstdio>
#include <cstring>

#include "eeprom/eeprom.h"

namespace eeprom {

namespace {

enum class header_result { ok, error };

// Scans the header up to the close of its comment.
header_result read_header(FILE* fp, int& width, int& height, int& bits) {
    for (;;) {
        int c;
        do c = std::getc(fp);
        while (c != EOF && c != 'D' && c != 'F' && c != 'H' && c != 'V' && c != 'W' && c != '*');
        int v = 0;
        switch (c) {
            case EOF:
                return header_result::error;
            case 'D':
                if (std::fscanf(fp, "epth=%d", &v) == 1 && v != 1) return header_result::error;
                break;
            case 'F':
                if (std::fscanf(fp, "ormat_version=%d", &v) == 1 && v != 1)
                    return header_result::error;
                break;
            case 'H':
                // A field that does not read keeps its default.
                if (std::fscanf(fp, "eight=%d", &height) != 1) break;
                break;
            case 'V':
                // A field that does not read keeps its default.
                if (std::fscanf(fp, "alid_bits_per_item=%d", &bits) != 1) break;
                break;
            case 'W':
                // A field that does not read keeps its default.
                if (std::fscanf(fp, "idth=%d", &width) != 1) break;
                break;
            case '*':
                c = std::getc(fp);
                if (c == '/') return header_result::ok;
                if (c == EOF) return header_result::error;
                std::ungetc(c, fp);
                break;
        }
    }
}

}  // namespace

int loadlogo_stream(FILE* fp, const char* path, int w, int h, unsigned char* destination) {
    int width = 64, height = 64, bits = 16;
    if (read_header(fp, width, height, bits) != header_result::ok || width != w || height != h ||
        (bits != 16 && bits != 32))
        return _error(0, "header format error in %s", path);
    // Rounds up to whole items: a width of 64 takes 4 items of 16 bits or 2 of 32.
    int per_row = (w + bits - 1) / bits;
    unsigned char* out = destination;
    for (long i = 0; i < static_cast<long>(h) * per_row; ++i) {
        unsigned int item;
        if (std::fscanf(fp, " 0x%x", &item) != 1) return _error(0, "data format error in %s", path);
        // The comma is optional, and the last item may end the file.
        int c = std::getc(fp);
        if (c != ',' && c != EOF) std::ungetc(c, fp);
        // Highest byte first: 0x1234 in 16 bits is stored as 0x12, 0x34.
        for (int shift = bits - 8; shift >= 0; shift -= 8)
            *out++ = static_cast<unsigned char>(item >> shift);
    }
    return 0;
}

int loadlogo(const char* path, int width, int height, unsigned char* destination) {
    FILE* fp = std::fopen(path, "r");
    if (!fp) return _error(1, "cannot open %s", path);
    int result = loadlogo_stream(fp, path, width, height, destination);
    std::fclose(fp);
    return result;
}

}  // namespace eeprom
