// The certificate toolkit: X.509 decoding and the accessors the certificate listing reads,
// over OpenSSL's libcrypto.
//
// A certificate handle holds one decoded certificate.  Every accessor either yields its
// item or reports it absent (std::nullopt, or false); none prints or exits.  Numbers come
// out as plain big-endian magnitudes, names as text, times as broken-down UTC times, so
// that callers need no OpenSSL headers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Kinds of object `ssh_x509_cert_allocate` makes.
enum ssh_x509_cert_type { SSH_X509_PKIX_CERT = 0 };

// A big integer: magnitude big-endian without leading zero bytes (empty for 0), and sign.
struct ssh_mp_int {
    std::vector<unsigned char> magnitude;
    bool negative = false;
};

// A certificate time, in UTC.
struct ssh_ber_time {
    int year = 0;   // e.g. 2026
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0, minute = 0, second = 0;
};

// The fixed text form of a certificate time: "YYYY-MM-DD HH:MM:SS UTC".
std::string ssh_ber_time_to_string(const ssh_ber_time& t);

// One entry of a general-name list.
struct ssh_x509_name {
    enum kind_t { IP, DNS, URI, EMAIL, RID, DN, OTHER };
    kind_t kind = OTHER;
    std::string text;               // DNS, URI, email, the dotted OID of RID, DN as text
    std::vector<unsigned char> ip;  // IP: the address bytes as encoded (4, 16, or other)
};
using ssh_x509_name_list = std::vector<ssh_x509_name>;

// A decoded certificate (opaque outside the toolkit).
struct ssh_x509_certificate;
struct ssh_x509_cert_deleter {
    void operator()(ssh_x509_certificate* c) const;
};
using ssh_x509_cert_ptr = std::unique_ptr<ssh_x509_certificate, ssh_x509_cert_deleter>;

// A new, empty certificate object of `type` (SSH_X509_PKIX_CERT); null for other types.
ssh_x509_cert_ptr ssh_x509_cert_allocate(int type);
// Releases a certificate object (what the holder's deleter calls).
void ssh_x509_cert_free(ssh_x509_certificate* c);
// Decodes DER/BER `bytes` (all `len` of them must belong to the certificate) into `c`.
// Returns 0 when decoded, 1 otherwise (and `c` stays empty).
int ssh_x509_cert_decode(const unsigned char* bytes, std::size_t len, ssh_x509_certificate* c);

// A text with every control byte (below 0x20, and 0x7F) written as "\" and two
// upper-case hexadecimal digits ("\00", "\1B"): the whole of a name, safe on a terminal.
std::string ssh_x509_escape_controls(const std::string& text);

// Names as text: attributes in their encoded order, "C=US, O=Example, CN=x", with
// ",", "+", "\", "=", quotes and leading or trailing spaces of a value escaped by "\",
// and control bytes as "\" and two hexadecimal digits.  A "\" and two hexadecimal
// digits in `dn` below stand for that byte.
std::optional<std::string> ssh_x509_cert_get_subject_name(const ssh_x509_certificate& c);
std::optional<std::string> ssh_x509_cert_get_issuer_name(const ssh_x509_certificate& c);
// Whether subject and issuer are the same name (compared in canonical form).
bool ssh_x509_cert_subject_is_issuer(const ssh_x509_certificate& c);
// The subject's e-mail address attributes (PKCS#9 emailAddress), for pattern matching.
std::vector<std::string> ssh_x509_cert_get_subject_emails(const ssh_x509_certificate& c);
// Whether every attribute of `dn` (text as above) occurs in the subject (or issuer)
// with an equal value: types by name (case-insensitive), values compared without regard
// to ASCII case.  False when `dn` does not parse as attribute=value pairs.
bool ssh_x509_cert_subject_matches(const ssh_x509_certificate& c, const std::string& dn);
bool ssh_x509_cert_issuer_matches(const ssh_x509_certificate& c, const std::string& dn);

std::optional<ssh_mp_int> ssh_x509_cert_get_serial_number(const ssh_x509_certificate& c);
// Not before and not after.
bool ssh_x509_cert_get_validity(const ssh_x509_certificate& c, ssh_ber_time& not_before,
                                ssh_ber_time& not_after);

// The public key's type name: "if-modn" (RSA), "dl-modp" (DSA), "ec-modp" (elliptic
// curve), otherwise OpenSSL's short name of the algorithm; nullopt without a usable key.
std::optional<std::string> ssh_x509_cert_get_key_type(const ssh_x509_certificate& c);
// RSA modulus and exponent; false unless the key is RSA.
bool ssh_x509_cert_get_rsa_key(const ssh_x509_certificate& c, ssh_mp_int& n, ssh_mp_int& e);
// DSA prime, group order, generator and public value; false unless the key is DSA.
bool ssh_x509_cert_get_dsa_key(const ssh_x509_certificate& c, ssh_mp_int& p, ssh_mp_int& q,
                               ssh_mp_int& g, ssh_mp_int& y);
// Verifies the certificate's signature with `issuer`'s public key (itself when null).
bool ssh_x509_cert_verify(const ssh_x509_certificate& c,
                          const ssh_x509_certificate* issuer = nullptr);
// A private key or a revocation list read from a file's contents (PEM or DER; keys only
// unencrypted); null when the contents do not read as one.
struct ssh_private_key;
struct ssh_x509_crl;
struct ssh_private_key_deleter {
    void operator()(ssh_private_key* k) const;
};
struct ssh_x509_crl_deleter {
    void operator()(ssh_x509_crl* c) const;
};
using ssh_private_key_ptr = std::unique_ptr<ssh_private_key, ssh_private_key_deleter>;
using ssh_x509_crl_ptr = std::unique_ptr<ssh_x509_crl, ssh_x509_crl_deleter>;
ssh_private_key_ptr ssh_private_key_read(const std::vector<unsigned char>& pem_or_der);
ssh_x509_crl_ptr ssh_x509_crl_read(const std::vector<unsigned char>& pem_or_der);
// Whether `key` is the private half of the certificate's public key.
bool ssh_x509_cert_matches_private_key(const ssh_x509_certificate& c, const ssh_private_key& key);
// Whether `crl` was issued under the certificate's issuer name.
bool ssh_x509_cert_matches_crl_issuer(const ssh_x509_certificate& c, const ssh_x509_crl& crl);

// Unique identifiers (the bit strings' bytes).
std::optional<std::vector<unsigned char>> ssh_x509_cert_get_subject_unique_identifier(
    const ssh_x509_certificate& c);
std::optional<std::vector<unsigned char>> ssh_x509_cert_get_issuer_unique_identifier(
    const ssh_x509_certificate& c);

#include "platform/certstore/ssh_x509_ext.h"
