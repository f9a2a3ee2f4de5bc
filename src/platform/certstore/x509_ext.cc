// The certificate toolkit's extensions: presence and criticality by type number, and the
// decoded contents of the extensions the listing prints.
#include <memory>

#include "platform/certstore/x509_impl.h"

using namespace x509_impl;

namespace {

// The OpenSSL identifier of each type number (type 12 is a whole arc, found apart).
constexpr int ext_nid[SSH_X509_EXT_MAX] = {
    NID_authority_key_identifier,
    NID_subject_key_identifier,
    NID_key_usage,
    NID_private_key_usage_period,
    NID_certificate_policies,
    NID_policy_mappings,
    NID_subject_alt_name,
    NID_issuer_alt_name,
    NID_subject_directory_attributes,
    NID_basic_constraints,
    NID_name_constraints,
    NID_policy_constraints,
    NID_undef,
    NID_info_access,
    NID_crl_distribution_points,
    NID_ext_key_usage,
    NID_crl_reason,
    NID_hold_instruction_code,
    NID_invalidity_date,
    NID_crl_number,
    NID_issuing_distribution_point,
    NID_delta_crl,
    NID_certificate_issuer,
};

// The PKIX private extensions: id-pe (1.3.6.1.5.5.7.1), except authority information
// access, which has its own number.
bool is_private_internet(X509_EXTENSION* e) {
    std::string oid = oid_text(X509_EXTENSION_get_object(e));
    // The prefix ends in a dot so that neighbouring arcs stay out: 1.3.6.1.5.5.7.1.3 qualifies,
    // 1.3.6.1.5.5.7.11.3 does not.
    return oid.rfind("1.3.6.1.5.5.7.1.", 0) == 0 && oid != "1.3.6.1.5.5.7.1.1";
}

template <class T>
using owned = std::unique_ptr<T, void (*)(T*)>;

// The decoded extension `nid`, released by `release`.
template <class T>
owned<T> decoded(const ssh_x509_certificate& c, int nid, void (*release)(T*)) {
    // The result is null when the extension is absent, does not decode or occurs more than once,
    // so an accessor may yield nullopt although ssh_x509_cert_ext_available says true. The cast
    // from void* is unchecked: T must be the type OpenSSL decodes `nid` to.
    T* p = c.x509 ? static_cast<T*>(X509_get_ext_d2i(c.x509, nid, nullptr, nullptr)) : nullptr;
    return owned<T>(p, release);
}

void free_eku(EXTENDED_KEY_USAGE* e) {
    // The decoded value is a stack of object identifiers, so both the elements and the stack
    // itself have to be released.
    sk_ASN1_OBJECT_pop_free(e, ASN1_OBJECT_free);
}

unsigned bits_of(const ASN1_BIT_STRING* b, std::size_t octets) {
    unsigned v = 0;
    auto bytes = bytes_of(b);
    // Octet i lands in bits 8*i and up, so the octets 0x06 0x40 give 0x4006. Octets missing from a
    // short string count as zero; `octets` must not exceed the size of unsigned.
    for (std::size_t i = 0; i < octets && i < bytes.size(); ++i) v |= unsigned{bytes[i]} << (8 * i);
    return v;
}

}  // namespace

bool ssh_x509_cert_ext_available(const ssh_x509_certificate& c, int type, bool& critical) {
    // Cleared first, so that the flag is false whenever the function returns false.
    critical = false;
    // The range check also guards the index into ext_nid below.
    if (!c.x509 || type < 0 || type >= SSH_X509_EXT_MAX) return false;
    int count = X509_get_ext_count(c.x509);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* e = X509_get_ext(c.x509, i);
        // Type 12 must not go through the table: its entry is NID_undef, which OBJ_obj2nid also
        // returns for identifiers OpenSSL does not know, so unknown extensions would match.
        bool is_type = type == SSH_X509_EXT_PRV_INTERNET_EXT
                           ? is_private_internet(e)
                           : OBJ_obj2nid(X509_EXTENSION_get_object(e)) == ext_nid[type];
        if (is_type) {
            // The first match decides. Several extensions can fall under type 12, and the flag is
            // then that of the first one in the certificate.
            critical = X509_EXTENSION_get_critical(e) > 0;
            return true;
        }
    }
    return false;
}

std::optional<ssh_x509_name_list> ssh_x509_cert_get_subject_alternative_names(
    const ssh_x509_certificate& c) {
    auto g = decoded<GENERAL_NAMES>(c, NID_subject_alt_name, GENERAL_NAMES_free);
    if (!g) return std::nullopt;
    return names_of(g.get());
}

std::optional<ssh_x509_name_list> ssh_x509_cert_get_issuer_alternative_names(
    const ssh_x509_certificate& c) {
    auto g = decoded<GENERAL_NAMES>(c, NID_issuer_alt_name, GENERAL_NAMES_free);
    if (!g) return std::nullopt;
    return names_of(g.get());
}

std::optional<ssh_x509_usage_period> ssh_x509_cert_get_private_key_usage_period(
    const ssh_x509_certificate& c) {
    auto p = decoded<PKEY_USAGE_PERIOD>(c, NID_private_key_usage_period, PKEY_USAGE_PERIOD_free);
    if (!p) return std::nullopt;
    ssh_x509_usage_period out;
    ssh_ber_time t;
    // An end that is missing or does not read as a time stays absent, without affecting the other
    // end. `t` is copied only after a successful conversion, so sharing it is harmless.
    if (p->notBefore && from_asn1_time(p->notBefore, t)) out.not_before = t;
    if (p->notAfter && from_asn1_time(p->notAfter, t)) out.not_after = t;
    return out;
}

std::optional<unsigned> ssh_x509_cert_get_key_usage(const ssh_x509_certificate& c) {
    auto b = decoded<ASN1_BIT_STRING>(c, NID_key_usage, ASN1_BIT_STRING_free);
    if (!b) return std::nullopt;
    // The octets 0x08 0x80 (keyAgreement and decipherOnly) give 0x8008 here and 0x10008 after the
    // step below.
    unsigned v = bits_of(b.get(), 2);
    // decipherOnly has a number of its own, apart from the second octet's other bits.
    if (v & 0x8000) v = (v & ~0x8000u) | SSH_X509_UF_DECIPHER_ONLY;
    return v;
}

std::optional<ssh_x509_basic_constraints> ssh_x509_cert_get_basic_constraints(
    const ssh_x509_certificate& c) {
    auto b = decoded<BASIC_CONSTRAINTS>(c, NID_basic_constraints, BASIC_CONSTRAINTS_free);
    if (!b) return std::nullopt;
    ssh_x509_basic_constraints out;
    // OpenSSL holds a decoded TRUE as 0xFF, so it is brought down to 1.
    out.ca = b->ca ? 1 : 0;
    // Without a path length the field keeps its -1, which differs from 0, a limit that allows no
    // further intermediate CA.
    if (b->pathlen) out.path_length = ASN1_INTEGER_get(b->pathlen);
    return out;
}

std::optional<std::vector<ssh_x509_dist_point>> ssh_x509_cert_get_crl_dist_points(
    const ssh_x509_certificate& c) {
    auto points = decoded<CRL_DIST_POINTS>(c, NID_crl_distribution_points, CRL_DIST_POINTS_free);
    if (!points) return std::nullopt;
    std::vector<ssh_x509_dist_point> out;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* dp = sk_DIST_POINT_value(points.get(), i);
        ssh_x509_dist_point p;
        // The type selects the valid member of the `name` union: 0 is a full name, 1 a name
        // relative to the CRL issuer. A point with neither leaves both fields absent and may still
        // carry reasons or a CRL issuer.
        if (dp->distpoint && dp->distpoint->type == 0) {
            p.full_name = names_of(dp->distpoint->name.fullname);
        } else if (dp->distpoint && dp->distpoint->type == 1) {
            std::string rdn;
            const STACK_OF(X509_NAME_ENTRY)* entries = dp->distpoint->name.relativename;
            for (int j = 0; j < sk_X509_NAME_ENTRY_num(entries); ++j) {
                // A relative name can hold several attributes. entry_text escapes a "+" inside a
                // value, so the bare one added here can be told apart as a separator.
                if (j > 0) rdn += '+';
                rdn += entry_text(sk_X509_NAME_ENTRY_value(entries, j));
            }
            p.relative_name = rdn;
        }
        // An octet of 0x60 gives key compromise and CA compromise. The value stays 0 when the
        // point lists no reasons. Unlike key usage, the top bit of the second octet stays at
        // 0x8000.
        if (dp->reasons) p.reasons = bits_of(dp->reasons, 2);
        if (dp->CRLissuer) p.crl_issuer = names_of(dp->CRLissuer);
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<ssh_x509_auth_key_id> ssh_x509_cert_get_auth_key_id(const ssh_x509_certificate& c) {
    auto a = decoded<AUTHORITY_KEYID>(c, NID_authority_key_identifier, AUTHORITY_KEYID_free);
    if (!a) return std::nullopt;
    ssh_x509_auth_key_id out;
    // The three parts are optional and independent; a missing key identifier shows as an empty
    // vector, the other two as nullopt.
    if (a->keyid) out.key_id = bytes_of(a->keyid);
    if (a->issuer) out.auth_cert_issuer = names_of(a->issuer);
    if (a->serial) out.auth_cert_serial = from_asn1_integer(a->serial);
    return out;
}

std::optional<std::vector<unsigned char>> ssh_x509_cert_get_subject_key_id(
    const ssh_x509_certificate& c) {
    auto s = decoded<ASN1_OCTET_STRING>(c, NID_subject_key_identifier, ASN1_OCTET_STRING_free);
    if (!s) return std::nullopt;
    return bytes_of(s.get());
}

std::optional<std::vector<std::string>> ssh_x509_cert_get_ext_key_usage(
    const ssh_x509_certificate& c) {
    auto e = decoded<EXTENDED_KEY_USAGE>(c, NID_ext_key_usage, free_eku);
    if (!e) return std::nullopt;
    std::vector<std::string> out;
    // Dotted text keeps purposes that OpenSSL has no name for; ssh_oid_find_by_oid_of_type turns
    // the known ones into names.
    for (int i = 0; i < sk_ASN1_OBJECT_num(e.get()); ++i)
        out.push_back(oid_text(sk_ASN1_OBJECT_value(e.get(), i)));
    return out;
}

std::optional<std::string> ssh_oid_find_by_oid_of_type(const std::string& oid, int type) {
    if (type != SSH_OID_EXT_KEY_USAGE) return std::nullopt;
    // Purposes: the PKIX key purposes, anyExtendedKeyUsage and the vendor purposes
    // OpenSSL knows by name.
    bool purpose = oid.rfind("1.3.6.1.5.5.7.3.", 0) == 0 || oid == "2.5.29.37.0" ||
                   oid.rfind("1.3.6.1.4.1.311.", 0) == 0 ||
                   oid.rfind("2.16.840.1.113730.4.", 0) == 0;
    if (!purpose) return std::nullopt;
    // The 1 accepts the numeric dotted form only, so a name passed as `oid` does not resolve.
    ASN1_OBJECT* o = OBJ_txt2obj(oid.c_str(), 1);
    if (!o) return std::nullopt;
    int nid = OBJ_obj2nid(o);
    ASN1_OBJECT_free(o);
    // NID_undef is filtered out because its short name "UNDEF" would pass for a real one.
    // 1.3.6.1.5.5.7.3.1 gives "serverAuth".
    const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    if (!sn) return std::nullopt;
    return std::string(sn);
}
