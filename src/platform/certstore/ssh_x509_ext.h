// The certificate toolkit's extension accessors: which extensions a certificate carries,
// and the decoded contents of those the listing prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/certstore/ssh_x509.h"

// The extension type numbers.
enum ssh_x509_ext_type {
    SSH_X509_EXT_AUTH_KEY_ID = 0,
    SSH_X509_EXT_SUBJECT_KEY_ID = 1,
    SSH_X509_EXT_KEY_USAGE = 2,
    SSH_X509_EXT_PRV_KEY_UP = 3,
    SSH_X509_EXT_CERT_POLICIES = 4,
    SSH_X509_EXT_POLICY_MAPPINGS = 5,
    SSH_X509_EXT_SUBJECT_ALT_NAME = 6,
    SSH_X509_EXT_ISSUER_ALT_NAME = 7,
    SSH_X509_EXT_SUBJECT_DIR_ATTR = 8,
    SSH_X509_EXT_BASIC_CNST = 9,
    SSH_X509_EXT_NAME_CNST = 10,
    SSH_X509_EXT_POLICY_CNST = 11,
    SSH_X509_EXT_PRV_INTERNET_EXT = 12,  // the PKIX private extensions other than 13
    SSH_X509_EXT_AUTH_INFO_ACCESS = 13,
    SSH_X509_EXT_CRL_DIST_POINTS = 14,
    SSH_X509_EXT_EXT_KEY_USAGE = 15,
    SSH_X509_EXT_CRL_REASON_CODE = 16,
    SSH_X509_EXT_HOLD_INST_CODE = 17,
    SSH_X509_EXT_INVALIDITY_DATE = 18,
    SSH_X509_EXT_CRL_NUMBER = 19,
    SSH_X509_EXT_ISSUING_DIST_POINT = 20,
    SSH_X509_EXT_DELTA_CRL_IND = 21,
    SSH_X509_EXT_CERT_ISSUER = 22,
    SSH_X509_EXT_MAX = 23
};

// Whether the certificate carries an extension of `type`; `critical` tells its flag.
bool ssh_x509_cert_ext_available(const ssh_x509_certificate& c, int type, bool& critical);

// Subject and issuer alternative names.
std::optional<ssh_x509_name_list> ssh_x509_cert_get_subject_alternative_names(
    const ssh_x509_certificate& c);
std::optional<ssh_x509_name_list> ssh_x509_cert_get_issuer_alternative_names(
    const ssh_x509_certificate& c);

// Private key usage period: each end may be absent.
struct ssh_x509_usage_period {
    std::optional<ssh_ber_time> not_before, not_after;
};
std::optional<ssh_x509_usage_period> ssh_x509_cert_get_private_key_usage_period(
    const ssh_x509_certificate& c);

// Key usage bits: the first octet of the bit string as it lies (0x80 digitalSignature ...
// 0x01 encipherOnly); decipherOnly (the first bit of the second octet) as 0x10000; the
// other bits of the second octet as they lie (0x4000 ... 0x100); bits past the sixteenth
// are not reported.
enum : unsigned {
    SSH_X509_UF_DIGITAL_SIGNATURE = 0x80,
    SSH_X509_UF_NON_REPUDIATION = 0x40,
    SSH_X509_UF_KEY_ENCIPHERMENT = 0x20,
    SSH_X509_UF_DATA_ENCIPHERMENT = 0x10,
    SSH_X509_UF_KEY_AGREEMENT = 0x08,
    SSH_X509_UF_KEY_CERT_SIGN = 0x04,
    SSH_X509_UF_CRL_SIGN = 0x02,
    SSH_X509_UF_ENCIPHER_ONLY = 0x01,
    SSH_X509_UF_DECIPHER_ONLY = 0x10000,
};
std::optional<unsigned> ssh_x509_cert_get_key_usage(const ssh_x509_certificate& c);

// Basic constraints; path_length is -1 when absent.
struct ssh_x509_basic_constraints {
    long path_length = -1;
    int ca = 0;
};
std::optional<ssh_x509_basic_constraints> ssh_x509_cert_get_basic_constraints(
    const ssh_x509_certificate& c);

// Revocation reason bits as the first two octets of the bit string lie (0x80 unused,
// 0x40 keyCompromise ... 0x01 privilegeWithdrawn, 0x8000 aACompromise).
enum : unsigned {
    SSH_X509_RCODE_UNSPECIFIED = 0x80,
    SSH_X509_RCODE_KEY_COMPROMISE = 0x40,
    SSH_X509_RCODE_CA_COMPROMISE = 0x20,
    SSH_X509_RCODE_AFFILIATION_CHANGED = 0x10,
    SSH_X509_RCODE_SUPERSEDED = 0x08,
    SSH_X509_RCODE_CESSATION_OF_OPERATION = 0x04,
    SSH_X509_RCODE_CERTIFICATE_HOLD = 0x02,
};

// One CRL distribution point.
struct ssh_x509_dist_point {
    std::optional<ssh_x509_name_list> full_name;
    std::optional<std::string> relative_name;  // the RDN as LDAP text, "CN=x" or "CN=x+O=y"
    unsigned reasons = 0;
    std::optional<ssh_x509_name_list> crl_issuer;
};
std::optional<std::vector<ssh_x509_dist_point>> ssh_x509_cert_get_crl_dist_points(
    const ssh_x509_certificate& c);

// Authority key identifier; the serial number is absent (nullopt) when not given.
struct ssh_x509_auth_key_id {
    std::vector<unsigned char> key_id;
    std::optional<ssh_x509_name_list> auth_cert_issuer;
    std::optional<ssh_mp_int> auth_cert_serial;
};
std::optional<ssh_x509_auth_key_id> ssh_x509_cert_get_auth_key_id(const ssh_x509_certificate& c);
std::optional<std::vector<unsigned char>> ssh_x509_cert_get_subject_key_id(
    const ssh_x509_certificate& c);

// Extended key usage: the purposes' object identifiers as dotted text.
std::optional<std::vector<std::string>> ssh_x509_cert_get_ext_key_usage(
    const ssh_x509_certificate& c);

// Object identifier classes for `ssh_oid_find_by_oid_of_type`.
enum { SSH_OID_EXT_KEY_USAGE = 12 };
// The toolkit's name for the identifier `oid` (dotted text) of class `type`; nullopt when
// it has none.  Extended key usage purposes are named as "serverAuth", "clientAuth", ...
std::optional<std::string> ssh_oid_find_by_oid_of_type(const std::string& oid, int type);
