// The certificate store's patterns: slot numbers, alternative names, DN texts and plain
// text, and the include and exclude lists of a selection.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/certstore/certstore.h"

namespace {

// Decides whether a certificate record fits a textual pattern or a whole selection. A selection is
// tested pattern by pattern; each pattern is split at its first "=" and its key picks a matcher
// for slot, address, e-mail or name, while text without "=" goes to the plain search. Comparisons
// without regard to case lower both sides byte by byte first. Nothing here changes the record or
// the store.
std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

bool same_text(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

// The subject alternative names of `kind`.
std::vector<ssh_x509_name> alt_names(const certlib_cert& c, ssh_x509_name::kind_t kind) {
    std::vector<ssh_x509_name> out;
    if (auto names = ssh_x509_cert_get_subject_alternative_names(*c.cert))
        for (auto& n : *names)
            if (n.kind == kind) out.push_back(std::move(n));
    return out;
}

bool has_alt_text(const certlib_cert& c, ssh_x509_name::kind_t kind, const std::string& v,
                  bool any_case) {
    // The name as it stands, or as the listing shows it (control bytes escaped).
    auto same = [&](const std::string& t) { return any_case ? same_text(t, v) : t == v; };
    for (const auto& n : alt_names(c, kind))
        if (same(n.text) || same(ssh_x509_escape_controls(n.text))) return true;
    return false;
}

bool match_slot(const certlib_cert& c, const std::string& v) {
    if (v.empty() ||
        !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    // Slot names carry no leading zeros, so "007" is compared as "7" and "000" as "0". Comparing
    // text also avoids any overflow on long numbers.
    std::size_t i = v.find_first_not_of('0');
    std::string canonical = i == std::string::npos ? "0" : v.substr(i);
    return c.slot_name == canonical;
}

bool match_ip(const certlib_cert& c, const std::string& v) {
    unsigned char addr[16];
    std::size_t len = 0;
    if (inet_pton(AF_INET, v.c_str(), addr) == 1)
        len = 4;
    else if (inet_pton(AF_INET6, v.c_str(), addr) == 1)
        len = 16;
    else
        return false;
    for (const auto& n : alt_names(c, ssh_x509_name::IP))
        if (n.ip.size() == len && std::equal(n.ip.begin(), n.ip.end(), addr)) return true;
    return false;
}

bool match_email(const certlib_cert& c, const std::string& v) {
    if (has_alt_text(c, ssh_x509_name::EMAIL, v, true)) return true;
    for (const auto& e : ssh_x509_cert_get_subject_emails(*c.cert))
        if (same_text(e, v)) return true;
    return false;
}

bool match_plain(const certlib_cert& c, const std::string& v) {
    // An empty string would be found in every subject, so it is refused here.
    if (v.empty()) return false;
    // Part of the subject is enough, but an alternative name must be equal as a whole: "exam" fits
    // a subject containing "Example", yet not the DNS name "example.com".
    if (auto subject = ssh_x509_cert_get_subject_name(*c.cert))
        if (lower(*subject).find(lower(v)) != std::string::npos) return true;
    return has_alt_text(c, ssh_x509_name::DNS, v, true) ||
           has_alt_text(c, ssh_x509_name::EMAIL, v, true) ||
           has_alt_text(c, ssh_x509_name::URI, v, true);
}

}  // namespace

bool certstore_match_pattern(const certlib_cert& c, const std::string& pattern) {
    // The matchers below dereference the decoded certificate, so a record without one matches
    // nothing.
    if (!c.cert) return false;
    std::size_t eq = pattern.find('=');
    if (eq == std::string::npos) return match_plain(c, pattern);
    std::string key = lower(pattern.substr(0, eq));
    std::string v = pattern.substr(eq + 1);
    if (key == "slot") return match_slot(c, v);
    if (key == "ip") return match_ip(c, v);
    if (key == "email") return match_email(c, v);
    if (key == "dns") return has_alt_text(c, ssh_x509_name::DNS, v, true);
    if (key == "uri") return has_alt_text(c, ssh_x509_name::URI, v, false);
    if (key == "subject") return ssh_x509_cert_subject_matches(*c.cert, v);
    if (key == "issuer") return ssh_x509_cert_issuer_matches(*c.cert, v);
    // An unknown key is part of a DN text such as "CN=x", so the whole pattern is passed on, not
    // just the value.
    return ssh_x509_cert_subject_matches(*c.cert, pattern);
}

bool certstore_match_spec(const certlib_cert& c, const certlib_certspec& spec) {
    // An empty include list lets every certificate through to the excludes, and one fitting
    // exclude outweighs all includes. With includes "CN=x" and excludes "SLOT=3", a matching
    // certificate in slot 3 is left out.
    for (const auto& p : spec.includes)
        if (!certstore_match_pattern(c, p)) return false;
    for (const auto& p : spec.excludes)
        if (certstore_match_pattern(c, p)) return false;
    return true;
}
