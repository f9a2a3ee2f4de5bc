// certvault: finding the base64 block of a PEM text by its dash lines.
#include "certvault/certvault.h"
#include "platform/certstore/ssh_base64.h"

std::optional<std::vector<unsigned char>> pem_to_ber(const char* text, std::size_t len) {
    // Only the dash lines count: a dash run opens or closes the block, whatever the
    // words around it say.
    bool dash_run = false, marker = false, inside = false;
    std::size_t start = 0, end = 0;
    bool found_start = false, found_end = false;
    for (std::size_t i = 0; i < len && !found_end; ++i) {
        char ch = text[i];
        if (ch == '-' && !dash_run) {
            dash_run = true;
            marker = true;
            if (inside) {
                end = i;
                found_end = true;
            }
            inside = !inside;
        } else if (ch == '\n' || ch == '\r') {
            if (marker && inside) {
                start = i + 1;
                found_start = true;
            }
            marker = false;
            dash_run = false;
        }
    }
    if (!found_start && !found_end) end = len;
    if (end <= start) return std::nullopt;
    return ssh_base64_to_buf(ssh_base64_remove_whitespace(text + start, end - start));
}
