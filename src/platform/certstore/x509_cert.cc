// The certificate toolkit: decoding, names, serial number, validity, public key and
// signature of a certificate, over OpenSSL.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include "platform/certstore/x509_impl.h"

using namespace x509_impl;

void ssh_x509_cert_deleter::operator()(ssh_x509_certificate* c) const {
    ssh_x509_cert_free(c);
}

ssh_x509_cert_ptr ssh_x509_cert_allocate(int type) {
    if (type != SSH_X509_PKIX_CERT) return nullptr;
    // The new object holds a null x509 until ssh_x509_cert_decode fills it, which is why the
    // accessors test that pointer first.
    return ssh_x509_cert_ptr(new ssh_x509_certificate);
}

void ssh_x509_cert_free(ssh_x509_certificate* c) {
    delete c;
}

int ssh_x509_cert_decode(const unsigned char* bytes, std::size_t len, ssh_x509_certificate* c) {
    // The upper bound keeps the cast to long below lossless even where long has 32 bits.
    if (!c || !bytes || len == 0 || len > 0x7fffffff) return 1;
    // d2i_X509 moves the pointer it is given past what it consumed, so it gets a copy and `bytes`
    // stays put for the end check.
    const unsigned char* p = bytes;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(len));
    if (!x) return 1;
    // Trailing bytes mean the input is not one certificate.
    if (p != bytes + len) {
        X509_free(x);
        return 1;
    }
    // The previous certificate is released only once the new one has decoded in full, so a failed
    // decode leaves `c` as it was. X509_free accepts null, which covers the first decode.
    X509_free(c->x509);
    c->x509 = x;
    return 0;
}

std::string ssh_ber_time_to_string(const ssh_ber_time& t) {
    char buf[64];
    // Zero padding keeps the fields aligned: 5 March 2026, 7:08:09 becomes "2026-03-05 07:08:09
    // UTC".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buf;
}

std::optional<std::string> ssh_x509_cert_get_subject_name(const ssh_x509_certificate& c) {
    const X509_NAME* n = c.x509 ? X509_get_subject_name(c.x509) : nullptr;
    // A name without attributes is reported as absent, not as an empty string.
    if (!n || X509_NAME_entry_count(n) == 0) return std::nullopt;
    return name_text(n);
}

std::optional<std::string> ssh_x509_cert_get_issuer_name(const ssh_x509_certificate& c) {
    const X509_NAME* n = c.x509 ? X509_get_issuer_name(c.x509) : nullptr;
    if (!n || X509_NAME_entry_count(n) == 0) return std::nullopt;
    return name_text(n);
}

// This compares names alone and does not show that the certificate signed itself;
// ssh_x509_cert_verify without an issuer tests that.
bool ssh_x509_cert_subject_is_issuer(const ssh_x509_certificate& c) {
    return c.x509 &&
           X509_NAME_cmp(X509_get_subject_name(c.x509), X509_get_issuer_name(c.x509)) == 0;
}

std::vector<std::string> ssh_x509_cert_get_subject_emails(const ssh_x509_certificate& c) {
    std::vector<std::string> out;
    if (!c.x509) return out;
    const X509_NAME* n = X509_get_subject_name(c.x509);
    // The search begins after the index passed in, so -1 starts at entry 0 and each hit is the
    // start of the next search. With addresses at entries 2 and 4, `i` becomes 2, then 4, then
    // negative, which ends the loop.
    for (int i = -1; (i = X509_NAME_get_index_by_NID(n, NID_pkcs9_emailAddress, i)) >= 0;)
        out.push_back(utf8_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i))));
    return out;
}

std::optional<ssh_mp_int> ssh_x509_cert_get_serial_number(const ssh_x509_certificate& c) {
    const ASN1_INTEGER* s = c.x509 ? X509_get0_serialNumber(c.x509) : nullptr;
    if (!s) return std::nullopt;
    return from_asn1_integer(s);
}

bool ssh_x509_cert_get_validity(const ssh_x509_certificate& c, ssh_ber_time& not_before,
                                ssh_ber_time& not_after) {
    if (!c.x509) return false;
    // The second time is not read when the first fails, and `not_before` may already be set when
    // `not_after` fails, so callers should use both only on true.
    return from_asn1_time(X509_get0_notBefore(c.x509), not_before) &&
           from_asn1_time(X509_get0_notAfter(c.x509), not_after);
}

std::optional<std::string> ssh_x509_cert_get_key_type(const ssh_x509_certificate& c) {
    // The key is borrowed from the certificate and must not be freed here; it is null when OpenSSL
    // cannot decode the public key.
    EVP_PKEY* k = c.x509 ? X509_get0_pubkey(c.x509) : nullptr;
    if (!k) return std::nullopt;
    int id = EVP_PKEY_get_base_id(k);
    switch (id) {
        case EVP_PKEY_RSA:
        // RSA-PSS keys have an identifier of their own but consist of the same modulus and
        // exponent, so they share the RSA name.
        case EVP_PKEY_RSA_PSS:
            return "if-modn";
        case EVP_PKEY_DSA:
            return "dl-modp";
        case EVP_PKEY_EC:
            return "ec-modp";
        default:
            break;
    }
    const char* sn = OBJ_nid2sn(id);
    // NID_undef is tested apart because OpenSSL has a short name for it too, "UNDEF". An Ed25519
    // key comes out as "ED25519".
    return std::string(sn && id != NID_undef ? sn : "unknown");
}

namespace {

// Reads one named number of a key into `out`, which stays untouched when the key has no such
// parameter.
bool bn_param(EVP_PKEY* k, const char* name, ssh_mp_int& out) {
    // Starting from null makes OpenSSL allocate the number, and the caller then owns it; `hold`
    // frees it on the way out, also if the conversion throws.
    BIGNUM* b = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &b) != 1 || !b) return false;
    bn_ptr hold(b);
    out = from_bignum(b);
    return true;
}

}  // namespace

bool ssh_x509_cert_get_rsa_key(const ssh_x509_certificate& c, ssh_mp_int& n, ssh_mp_int& e) {
    EVP_PKEY* k = c.x509 ? X509_get0_pubkey(c.x509) : nullptr;
    if (!k ||
        (EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA && EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA_PSS))
        return false;
    // `n` may already be filled when reading `e` fails, so the outputs count only on true.
    return bn_param(k, OSSL_PKEY_PARAM_RSA_N, n) && bn_param(k, OSSL_PKEY_PARAM_RSA_E, e);
}

bool ssh_x509_cert_get_dsa_key(const ssh_x509_certificate& c, ssh_mp_int& p, ssh_mp_int& q,
                               ssh_mp_int& g, ssh_mp_int& y) {
    EVP_PKEY* k = c.x509 ? X509_get0_pubkey(c.x509) : nullptr;
    if (!k || EVP_PKEY_get_base_id(k) != EVP_PKEY_DSA) return false;
    // The FFC parameter names serve Diffie-Hellman keys as well, so the type check above is what
    // limits this to DSA. One missing number makes the whole result false.
    return bn_param(k, OSSL_PKEY_PARAM_FFC_P, p) && bn_param(k, OSSL_PKEY_PARAM_FFC_Q, q) &&
           bn_param(k, OSSL_PKEY_PARAM_FFC_G, g) && bn_param(k, OSSL_PKEY_PARAM_PUB_KEY, y);
}

// Checks the signature alone: comparing names, validity dates and the issuer's CA flag is left to
// the caller.
bool ssh_x509_cert_verify(const ssh_x509_certificate& c, const ssh_x509_certificate* issuer) {
    if (!c.x509) return false;
    // An issuer object that was passed but holds no certificate gives false; it does not fall back
    // to the certificate's own key.
    const ssh_x509_certificate& by = issuer ? *issuer : c;
    EVP_PKEY* k = by.x509 ? X509_get0_pubkey(by.x509) : nullptr;
    // X509_verify returns a negative value on errors, so only exactly 1 counts as verified.
    return k && X509_verify(c.x509, k) == 1;
}

struct ssh_private_key {
    pkey_ptr key;
};
struct ssh_x509_crl {
    X509_CRL* crl = nullptr;
    // The struct owns the list through a raw pointer, so it must not be copied, or the list would
    // be freed twice.
    ~ssh_x509_crl() { X509_CRL_free(crl); }
};

void ssh_private_key_deleter::operator()(ssh_private_key* k) const {
    delete k;
}
void ssh_x509_crl_deleter::operator()(ssh_x509_crl* c) const {
    delete c;
}

namespace {

struct bio_free {
    void operator()(BIO* b) const { BIO_free(b); }
};
using bio_ptr = std::unique_ptr<BIO, bio_free>;

// A passphrase callback that gives none: encrypted keys do not read.
int no_passphrase(char*, int, int, void*) {
    // A negative length tells OpenSSL that no passphrase was obtained. Without a callback its
    // default would prompt on the terminal.
    return -1;
}

// An object of a file's contents, PEM first, then DER.
template <class T>
T* read_pem_or_der(const std::vector<unsigned char>& data,
                   T* (*pem)(BIO*, T**, pem_password_cb*, void*),
                   T* (*der)(T**, const unsigned char**, long)) {
    // The bound lets the size fit both the int of the memory BIO and the long of the DER decoder.
    if (data.empty() || data.size() > 0x7fffffff) return nullptr;
    // The BIO reads the vector's memory in place, so `data` has to outlive it, as it does within
    // this call.
    bio_ptr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    T* obj = bio ? pem(bio.get(), nullptr, no_passphrase, nullptr) : nullptr;
    if (obj) return obj;
    // The DER attempt starts again at the first byte, whatever the PEM reader consumed from the
    // BIO.
    const unsigned char* p = data.data();
    return der(nullptr, &p, static_cast<long>(data.size()));
}

}  // namespace

ssh_private_key_ptr ssh_private_key_read(const std::vector<unsigned char>& data) {
    EVP_PKEY* k = read_pem_or_der<EVP_PKEY>(data, PEM_read_bio_PrivateKey, d2i_AutoPrivateKey);
    if (!k) return nullptr;
    ssh_private_key_ptr out(new ssh_private_key);
    // From here the holder owns the key and its deleter releases it.
    out->key.reset(k);
    return out;
}

ssh_x509_crl_ptr ssh_x509_crl_read(const std::vector<unsigned char>& data) {
    X509_CRL* c = read_pem_or_der<X509_CRL>(data, PEM_read_bio_X509_CRL, d2i_X509_CRL);
    if (!c) return nullptr;
    ssh_x509_crl_ptr out(new ssh_x509_crl);
    out->crl = c;
    return out;
}

bool ssh_x509_cert_matches_private_key(const ssh_x509_certificate& c, const ssh_private_key& key) {
    EVP_PKEY* pub = c.x509 ? X509_get0_pubkey(c.x509) : nullptr;
    // EVP_PKEY_eq compares the public parts, which the private key also carries. It returns 0 for
    // different keys and negative values for different or unsupported types, so the test is for
    // exactly 1.
    return pub && key.key && EVP_PKEY_eq(pub, key.key.get()) == 1;
}

bool ssh_x509_cert_matches_crl_issuer(const ssh_x509_certificate& c, const ssh_x509_crl& crl) {
    // Only the names are compared; the list's signature is not checked here.
    return c.x509 && crl.crl &&
           X509_NAME_cmp(X509_CRL_get_issuer(crl.crl), X509_get_issuer_name(c.x509)) == 0;
}

std::optional<std::vector<unsigned char>> ssh_x509_cert_get_subject_unique_identifier(
    const ssh_x509_certificate& c) {
    if (!c.x509) return std::nullopt;
    const ASN1_BIT_STRING *issuer = nullptr, *subject = nullptr;
    // Both pointers are borrowed from the certificate, and an absent identifier leaves its pointer
    // null. The issuer's comes first in the argument list.
    X509_get0_uids(c.x509, &issuer, &subject);
    if (!subject) return std::nullopt;
    return bytes_of(subject);
}

std::optional<std::vector<unsigned char>> ssh_x509_cert_get_issuer_unique_identifier(
    const ssh_x509_certificate& c) {
    if (!c.x509) return std::nullopt;
    const ASN1_BIT_STRING *issuer = nullptr, *subject = nullptr;
    X509_get0_uids(c.x509, &issuer, &subject);
    if (!issuer) return std::nullopt;
    return bytes_of(issuer);
}
