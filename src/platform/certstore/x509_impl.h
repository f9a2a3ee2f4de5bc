// Inside the certificate toolkit: the certificate object and OpenSSL helpers its files share.
#pragma once

#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/certstore/ssh_x509.h"

struct ssh_x509_certificate {
    X509* x509 = nullptr;
    ~ssh_x509_certificate() { X509_free(x509); }
};

namespace x509_impl {

struct bn_free {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_free>;

struct pkey_free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

// A big number as magnitude and sign.
ssh_mp_int from_bignum(const BIGNUM* b);
// An ASN.1 integer as magnitude and sign.
ssh_mp_int from_asn1_integer(const ASN1_INTEGER* i);
// An ASN.1 time as broken-down UTC; false when it does not read as one.
bool from_asn1_time(const ASN1_TIME* t, ssh_ber_time& out);
// One attribute as "type=value", the value escaped as in a name's text.
std::string entry_text(const X509_NAME_ENTRY* e);
// A name as the toolkit's text.
std::string name_text(const X509_NAME* n);
// A general-name list.
ssh_x509_name_list names_of(const GENERAL_NAMES* g);
// The bytes of an octet or bit string.
std::vector<unsigned char> bytes_of(const ASN1_STRING* s);
// A string's contents as UTF-8 text; a value that is no character string comes out as
// "#" and its bytes in hexadecimal, and `as_hex` (when given) tells which.
std::string utf8_of(const ASN1_STRING* s, bool* as_hex = nullptr);
// An object identifier as dotted text.
std::string oid_text(const ASN1_OBJECT* o);

}  // namespace x509_impl
