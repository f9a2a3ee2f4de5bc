// The certificate toolkit's base64 coding, over OpenSSL's block coder.
#include <openssl/evp.h>

#include <cctype>

#include "platform/certstore/ssh_base64.h"

// Converts between base64 text and bytes, with strict decoding and line-wrapped encoding. The
// decoder refuses whitespace, including the newlines the encoder writes, so wrapped text has to go
// through the whitespace removal first.
std::string ssh_base64_remove_whitespace(const char* text, std::size_t len) {
    std::string out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) out += text[i];
    return out;
}

namespace {

bool is_base64_digit(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '+' || ch == '/';
}

}  // namespace

std::optional<std::vector<unsigned char>> ssh_base64_to_buf(const std::string& text) {
    // The block coder skips what it does not know and stops at a dash; only whole,
    // well-formed groups of four reach it.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 0x7ffffff0) return std::nullopt;
    // Counts at most two closing "="; one anywhere else fails the digit check below.
    std::size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i + pad < text.size(); ++i)
        if (!is_base64_digit(text[i])) return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    // The block coder counts padding as zero bytes: "TQ==" gives n = 3, and taking off pad = 2
    // leaves the single byte "M".
    if (n < 0 || static_cast<std::size_t>(n) < pad) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - pad);
    if (out.empty()) return std::nullopt;
    return out;
}

std::string ssh_buf_to_base64_lines(const unsigned char* bytes, std::size_t len) {
    std::string out;
    // Room for 48 bytes as 64 digits plus the terminating NUL the coder writes. An input of 50
    // bytes gives one line of 64 characters and one of 4.
    unsigned char line[65];
    for (std::size_t at = 0; at < len; at += 48) {
        std::size_t n = len - at < 48 ? len - at : 48;
        int w = EVP_EncodeBlock(line, bytes + at, static_cast<int>(n));
        out.append(reinterpret_cast<char*>(line), static_cast<std::size_t>(w));
        out += '\n';
    }
    return out;
}
