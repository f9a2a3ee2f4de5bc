// certvault: the value formatters of the certificate listing.
#include "certvault/dump.h"

#include <arpa/inet.h>
#include <md5.h>

#include <cstdio>

namespace {

// Appends a printf-formatted text of any length.
template <class... Args>
void add(std::string& out, const char* fmt, Args... args) {
    // With no buffer and size 0, snprintf only returns the length the text would have, so the
    // string can grow by the right amount before the second call writes into it.
    int n = std::snprintf(nullptr, 0, fmt, args...);
    // A negative result is a formatting error and 0 is an empty text; both leave the string as it
    // was.
    if (n <= 0) return;
    std::size_t at = out.size();
    // snprintf also writes a terminating zero, so one byte more is needed, and the last resize
    // cuts it off. For "AB" the string grows by 3 and ends up 2 longer.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, fmt, args...);
    out.resize(at + static_cast<std::size_t>(n));
}

// The order of a table's entries is the order in which the names are printed.
struct bit_name {
    unsigned bit;
    const char* name;
};

// Names of the set bits, each and a space; then the others ("0x%04X\n") when any are set
// or no name was written; less the final character.
std::string dump_bits(unsigned bits, const bit_name* table, std::size_t count, unsigned known) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        if (bits & table[i].bit) add(out, "%s ", table[i].name);
    // With key usage bits 0x180 the name "DigitalSignature " is already written and 0x100 is left
    // over, giving "0x0100". With 0 no name was written, so "0x0000" is added and the text is
    // never empty.
    if ((bits & ~known) != 0 || out.empty()) add(out, "0x%04X\n", bits & ~known);
    // Drops the space after the last name or the newline after the number. It relies on the line
    // above, since pop_back on an empty string is undefined.
    out.pop_back();
    return out;
}

}  // namespace

std::string dump_name(const std::string& name) {
    std::string out = "<" + ssh_x509_escape_controls(name) + ">";
    // The limit counts the brackets, so a long name loses its closing ">": 600 characters give "<"
    // and the first 510.
    if (out.size() > 511) out.resize(511);
    return out;
}

std::string dump_number(const ssh_mp_int& n) {
    std::string out = n.negative ? "-" : "";
    // An empty magnitude stands for zero and would otherwise print no digits.
    if (n.magnitude.empty()) return out + "00";
    for (unsigned char b : n.magnitude) add(out, "%02X", b);
    return out;
}

unsigned rounded_size(const ssh_mp_int& n) {
    // Counts whole bytes: 01 00 01 gives 24, although the number itself has 17 bits.
    return static_cast<unsigned>(n.magnitude.size() * 8);
}

std::string dump_time(const ssh_ber_time& t) {
    return ssh_ber_time_to_string(t);
}

std::string dump_public_hash(const ssh_mp_int& n) {
    // The number is aligned to the end of the field. A 128-byte modulus fills bytes 896 to 1023
    // after 896 zeros, and those zeros are part of the hash, so another field size would change
    // every result.
    std::vector<unsigned char> field(1024, 0);
    // The size check keeps the copy's start inside the field.
    if (n.magnitude.size() <= field.size())
        std::copy(n.magnitude.begin(), n.magnitude.end(), field.end() - n.magnitude.size());
    else
        field = n.magnitude;
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, field.data(), field.size());
    MD5Final(digest, &ctx);
    std::string out;
    for (unsigned char b : digest) add(out, "%02X", b);
    return out;
}

std::string dump_keyusage(unsigned bits) {
    static const bit_name names[] = {
        {0x80, "DigitalSignature"}, {0x40, "NonRepudiation"}, {0x20, "KeyEncipherment"},
        {0x10, "DataEncipherment"}, {0x08, "KeyAgreement"},   {0x04, "KeyCertSign"},
        {0x02, "CRLSign"},          {0x01, "EncipherOnly"},   {0x10000, "DecipherOnly"},
    };
    // The mask is the sum of the table's bits. A bit named in the table but absent from the mask
    // would be printed twice, by name and in hexadecimal.
    return dump_bits(bits, names, std::size(names), 0x100FF);
}

std::string dump_reason(unsigned bits) {
    static const bit_name names[] = {
        {0x80, "Unspecified"},        {0x40, "KeyCompromise"}, {0x20, "CACompromise"},
        {0x10, "AffiliationChanged"}, {0x08, "Superseded"},    {0x04, "CessationOfOperation"},
        {0x02, "CertificateHold"},
    };
    // Bit 0x01 has no name here and is left out of the mask, so 0xFF ends in "0x0001".
    return dump_bits(bits, names, std::size(names), 0xFE);
}

std::string dump_hex(const unsigned char* bytes, std::size_t len) {
    std::string out = "\t\t";
    for (std::size_t i = 0; i < len; ++i) {
        // The separator comes before each byte but the first, so no line ends in a space and
        // exactly 20 bytes leave no empty second line.
        if (i > 0) out += i % 20 == 0 ? "\n\t\t" : " ";
        add(out, "%02X", bytes[i]);
    }
    out += '\n';
    return out;
}

std::string dump_names(const ssh_x509_name_list& names) {
    std::string out;
    bool any = false;
    // Goes through the whole list once per kind. The output is thus grouped by kind in the order
    // of the calls below, and names of one kind keep their list order.
    auto each = [&](ssh_x509_name::kind_t kind, auto&& line) {
        for (const auto& n : names)
            if (n.kind == kind) {
                line(n);
                any = true;
            }
    };
    each(ssh_x509_name::IP, [&](const ssh_x509_name& n) {
        char text[INET6_ADDRSTRLEN];
        // The number of bytes decides the address family. Any other length, or a failed
        // conversion, prints only the size, as in "[3 bytes]".
        if (n.ip.size() == 4 && inet_ntop(AF_INET, n.ip.data(), text, sizeof text))
            add(out, "\t\t\tIP = %s\n", text);
        else if (n.ip.size() == 16 && inet_ntop(AF_INET6, n.ip.data(), text, sizeof text))
            add(out, "\t\t\tIP = %s\n", text);
        else
            add(out, "\t\t\tIP = [%u bytes]\n", static_cast<unsigned>(n.ip.size()));
    });
    each(ssh_x509_name::DNS, [&](const ssh_x509_name& n) {
        add(out, "\t\t\tDNS = %s\n", ssh_x509_escape_controls(n.text).c_str());
    });
    each(ssh_x509_name::URI, [&](const ssh_x509_name& n) {
        add(out, "\t\t\tURI = #I%s#i\n", ssh_x509_escape_controls(n.text).c_str());
    });
    each(ssh_x509_name::EMAIL, [&](const ssh_x509_name& n) {
        add(out, "\t\t\temail = %s\n", ssh_x509_escape_controls(n.text).c_str());
    });
    each(ssh_x509_name::RID, [&](const ssh_x509_name& n) {
        add(out, "\t\t\tRID = %s\n", ssh_x509_escape_controls(n.text).c_str());
    });
    each(ssh_x509_name::DN,
         [&](const ssh_x509_name& n) { add(out, "\t\t\tDN = %s\n", dump_name(n.text).c_str()); });
    // Set only when a line was printed, so a list that holds nothing but other kinds gets this
    // text, just like an empty one.
    if (!any) out += "\t\t\tNo supported name types detected.\n";
    return out;
}

bool dump_public_key(const certlib_cert& cert, std::string& out) {
    // The null test has to come first, as the certificate is dereferenced right after it.
    if (!cert.cert || !ssh_x509_cert_get_key_type(*cert.cert)) {
        out += "\t\t[Public key invalid.]\n";
        return false;
    }
    auto line = [&](const char* label, const ssh_mp_int& v) {
        add(out, "\t\t%s (%4u bits): %s\n", label, rounded_size(v), dump_number(v).c_str());
    };
    // The type name chooses which parameters are read. Every failure also appends a line of its
    // own, so the caller has text to show even when the result is false.
    if (cert.type == "if-modn") {
        ssh_mp_int n, e;
        if (!ssh_x509_cert_get_rsa_key(*cert.cert, n, e)) {
            out += "\t\t[Internal error, could not get RSA parameters.]\n";
            return false;
        }
        line("Public Modulus  (n)", n);
        line("Public Exponent (e)", e);
        return true;
    }
    if (cert.type == "dl-modp") {
        ssh_mp_int p, q, g, y;
        if (!ssh_x509_cert_get_dsa_key(*cert.cert, p, q, g, y)) {
            out += "\t\t[Internal error, could not get DSA parameters.]\n";
            return false;
        }
        line("Generator       (g)", g);
        line("Prime           (p)", p);
        line("Group order     (q)", q);
        line("Public key      (y)", y);
        return true;
    }
    out += "\t\tUnsupported key type.\n";
    return false;
}
