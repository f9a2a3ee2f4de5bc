// The certificate toolkit's conversions of OpenSSL values: numbers, times, strings,
// distinguished names and general names; and the matching of names against DN text.
#include <openssl/objects.h>

#include <cctype>
#include <ctime>

#include "platform/certstore/x509_impl.h"

namespace x509_impl {

// Turns OpenSSL's numbers, times, strings, object identifiers and names into plain values, and
// tests certificate names against a DN given as text. bytes_of, utf8_of and oid_text do the basic
// conversions; entry_text joins a type to its escaped value, name_text strings the entries
// together, and names_of draws on these for general names. In the other direction parse_dn splits
// a DN into type and value pairs, reading backslash forms as it goes, and name_matches looks the
// pairs up in a subject or issuer.
ssh_mp_int from_bignum(const BIGNUM* b) {
    ssh_mp_int out;
    out.negative = BN_is_negative(b);
    out.magnitude.resize(static_cast<std::size_t>(BN_num_bytes(b)));
    // Zero has no bytes, so its magnitude stays empty and nothing is written; 256 becomes the two
    // bytes 01 00, most significant first. The sign is kept apart, in negative.
    if (!out.magnitude.empty()) BN_bn2bin(b, out.magnitude.data());
    return out;
}

ssh_mp_int from_asn1_integer(const ASN1_INTEGER* i) {
    ssh_mp_int out;
    bn_ptr b(ASN1_INTEGER_to_BN(i, nullptr));
    // A failed conversion leaves b null, and the default-built out is returned.
    if (b) out = from_bignum(b.get());
    return out;
}

bool from_asn1_time(const ASN1_TIME* t, ssh_ber_time& out) {
    std::tm tm{};
    // The null test comes first because ASN1_TIME_to_tm takes a null time to mean the current
    // time. On failure out is left untouched.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    // struct tm counts years from 1900 and months from 0, so January 2024 arrives as 124 and 0 and
    // leaves as 2024 and 1.
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return true;
}

std::vector<unsigned char> bytes_of(const ASN1_STRING* s) {
    const unsigned char* d = ASN1_STRING_get0_data(s);
    // d still belongs to the ASN.1 string, so the bytes are copied; the explicit length keeps NUL
    // bytes inside the value.
    return std::vector<unsigned char>(d, d + ASN1_STRING_length(s));
}

std::string utf8_of(const ASN1_STRING* s, bool* as_hex) {
    unsigned char* u = nullptr;
    int n = ASN1_STRING_to_UTF8(&u, s);
    // Tells entry_text that the result is in the # form, which it must not escape again.
    if (as_hex) *as_hex = n < 0;
    if (n < 0) {
        // Not a character string: its bytes in hexadecimal, as LDAP writes them.
        std::string hex = "#";
        static const char digits[] = "0123456789ABCDEF";
        for (unsigned char b : bytes_of(s)) {
            // High half first: the byte 0x4F adds 4, then F.
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex;
    }
    // Built from the length and not as a C string, so that a NUL inside the value survives for
    // escaped to show. u was allocated by OpenSSL and must go back through OPENSSL_free.
    std::string out(reinterpret_cast<char*>(u), static_cast<std::size_t>(n));
    OPENSSL_free(u);
    return out;
}

std::string oid_text(const ASN1_OBJECT* o) {
    char buf[256];
    int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    if (n < 0) return "";
    // OBJ_obj2txt returns the full length, without the NUL, even when it had to cut the text. A
    // length of 255 still fits buf; 256 needs the second call, with room for 257.
    if (static_cast<std::size_t>(n) < sizeof buf) return buf;
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    OBJ_obj2txt(big.data(), n + 1, o, 1);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

namespace {

std::string attribute_type(const ASN1_OBJECT* o) {
    int nid = OBJ_obj2nid(o);
    if (nid != NID_undef) {
        // Types that OpenSSL knows appear by short name, such as CN; the rest fall through to
        // dotted digits.
        if (const char* sn = OBJ_nid2sn(nid)) return sn;
    }
    return oid_text(o);
}

bool is_control(char ch) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for values below
    // 0x20, hence the cast.
    auto byte = static_cast<unsigned char>(ch);
    return byte < 0x20 || byte == 0x7f;
}

void add_control(std::string& out, char ch) {
    static const char digits[] = "0123456789ABCDEF";
    auto byte = static_cast<unsigned char>(ch);
    out += '\\';
    // ESC, 0x1B, comes out as \1B, which parse_dn reads back as 1 * 16 + 11 = 27.
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// An attribute value as a distinguished name writes it: the special characters behind a
// backslash, and every control byte (NUL, ESC, BEL, DEL ...) as a backslash and two
// hexadecimal digits, so that the whole value shows and nothing of it reaches a terminal
// raw.
std::string escaped(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char ch = v[i];
        if (is_control(ch)) {
            add_control(out, ch);
            continue;
        }
        // A space needs a backslash only as the first or last character; inner spaces stay bare.
        bool edge_space = ch == ' ' && (i == 0 || i + 1 == v.size());
        if (ch == ',' || ch == '+' || ch == '\\' || ch == '=' || ch == '"' || ch == ';' ||
            ch == '<' || ch == '>' || edge_space || (i == 0 && ch == '#' && v != "#"))
            out += '\\';
        out += ch;
    }
    return out;
}

}  // namespace

std::string entry_text(const X509_NAME_ENTRY* e) {
    bool as_hex = false;
    std::string v = utf8_of(X509_NAME_ENTRY_get_data(e), &as_hex);
    return attribute_type(X509_NAME_ENTRY_get_object(e)) + "=" + (as_hex ? v : escaped(v));
}

std::string name_text(const X509_NAME* n) {
    std::string out;
    int count = X509_NAME_entry_count(n);
    int last_set = -1;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
        int set = X509_NAME_ENTRY_set(e);
        // Neighbouring entries with the same set number form one multi-valued component: set
        // numbers 0, 1, 1 give "C=US, O=Example+OU=x".
        if (i > 0) out += set == last_set ? "+" : ", ";
        last_set = set;
        out += entry_text(e);
    }
    return out;
}

ssh_x509_name_list names_of(const GENERAL_NAMES* g) {
    ssh_x509_name_list out;
    // A null list yields an empty result, since g is tested before each use.
    for (int i = 0; g && i < sk_GENERAL_NAME_num(g); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(g, i);
        ssh_x509_name n;
        switch (gn->type) {
            case GEN_IPADD:
                n.kind = ssh_x509_name::IP;
                n.ip = bytes_of(gn->d.iPAddress);
                break;
            case GEN_DNS:
                n.kind = ssh_x509_name::DNS;
                n.text = utf8_of(gn->d.dNSName);
                break;
            case GEN_URI:
                n.kind = ssh_x509_name::URI;
                n.text = utf8_of(gn->d.uniformResourceIdentifier);
                break;
            case GEN_EMAIL:
                n.kind = ssh_x509_name::EMAIL;
                n.text = utf8_of(gn->d.rfc822Name);
                break;
            case GEN_RID:
                n.kind = ssh_x509_name::RID;
                n.text = oid_text(gn->d.registeredID);
                break;
            case GEN_DIRNAME:
                n.kind = ssh_x509_name::DN;
                n.text = name_text(gn->d.directoryName);
                break;
            default:
                // Other kinds are still added, without text, so that the result has one element
                // for each general name.
                n.kind = ssh_x509_name::OTHER;
                break;
        }
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace x509_impl

// Unlike escaped, this changes control bytes only: commas, backslashes and edge spaces pass
// through, so a comma followed by BEL becomes ,\07.
std::string ssh_x509_escape_controls(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (x509_impl::is_control(ch))
            x509_impl::add_control(out, ch);
        else
            out += ch;
    }
    return out;
}

namespace {

struct dn_pair {
    int nid;
    std::string value;
};

// The attribute type names a pattern may use: OpenSSL's short and long names and dotted
// identifiers, in any case, and the usual aliases E/EMAIL and S.
int type_nid(std::string t) {
    // The spelling as given is tried first; the aliases and the capitalised spelling, which turns
    // cn into CN, come into play only when OpenSSL does not know it.
    int nid = OBJ_txt2nid(t.c_str());
    if (nid != NID_undef) return nid;
    std::string upper;
    for (char ch : t) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper == "E" || upper == "EMAIL" || upper == "EMAILADDRESS") return NID_pkcs9_emailAddress;
    if (upper == "S") return NID_stateOrProvinceName;
    return OBJ_txt2nid(upper.c_str());
}

std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "C=US, O=Example+OU=x" as pairs; false when it does not read so.
bool parse_dn(const std::string& dn, std::vector<dn_pair>& out) {
    std::string type, value;
    bool in_value = false;
    auto finish = [&]() {
        std::string t = trimmed(type);
        std::string v = trimmed(value);
        // Text without an = or with nothing before it is no pair, and the whole parse fails.
        if (!in_value || t.empty()) return false;
        int nid = type_nid(t);
        if (nid == NID_undef) return false;
        out.push_back({nid, v});
        type.clear();
        value.clear();
        in_value = false;
        return true;
    };
    for (std::size_t i = 0; i < dn.size(); ++i) {
        char ch = dn[i];
        // Both digits must lie inside the text; otherwise -1 sends the backslash to the plain
        // escape below.
        int hi = i + 2 < dn.size() ? hex_value(dn[i + 1]) : -1;
        int lo = i + 2 < dn.size() ? hex_value(dn[i + 2]) : -1;
        // The hexadecimal form is tried before the plain one: \2C and \, both add a comma, and
        // neither ends the value.
        if (ch == '\\' && hi >= 0 && lo >= 0) {
            // A byte written as two hexadecimal digits, as the listing shows control bytes.
            (in_value ? value : type) += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (ch == '\\' && i + 1 < dn.size()) {
            (in_value ? value : type) += dn[++i];
        } else if (ch == '=' && !in_value) {
            // Only the first = of a pair separates; in "CN=a=b" the value is a=b.
            in_value = true;
        } else if ((ch == ',' || ch == '+' || ch == ';') && in_value) {
            if (!finish()) return false;
        } else {
            (in_value ? value : type) += ch;
        }
    }
    // The last pair has no separator behind it, so it is closed here. After a trailing comma, or
    // for empty text, in_value is false and the parse fails.
    return finish() && !out.empty();
}

bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool name_matches(const X509_NAME* n, const std::string& dn) {
    std::vector<dn_pair> pairs;
    if (!n || !parse_dn(dn, pairs)) return false;
    for (const dn_pair& p : pairs) {
        bool found = false;
        // The search resumes after index i, starting from -1, so a type that occurs several times,
        // such as OU, has each value tried until one is equal.
        for (int i = -1; !found && (i = X509_NAME_get_index_by_NID(n, p.nid, i)) >= 0;)
            found = same_text(
                x509_impl::utf8_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i))), p.value);
        // Every pair must be found, but their order and the difference between a comma and + play
        // no part.
        if (!found) return false;
    }
    return true;
}

}  // namespace

bool ssh_x509_cert_subject_matches(const ssh_x509_certificate& c, const std::string& dn) {
    return c.x509 && name_matches(X509_get_subject_name(c.x509), dn);
}

bool ssh_x509_cert_issuer_matches(const ssh_x509_certificate& c, const std::string& dn) {
    return c.x509 && name_matches(X509_get_issuer_name(c.x509), dn);
}
