// Fuzz target: the private-key and revocation-list slots of the store, read from any
// contents and linked to a certificate as the store links them, then listed.
//
// Input: one byte ('k' a private-key slot, anything else a revocation-list slot), the
// length of a certificate (two bytes, big-endian), the certificate's DER, and the rest:
// the slot file's contents.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "certvault/certvault.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    bool key_slot = data[0] == 'k';
    std::size_t cert_len = std::size_t{data[1]} << 8 | data[2];
    if (cert_len > size - 3) return 0;
    const uint8_t* cert_der = data + 3;
    std::vector<unsigned char> slot(cert_der + cert_len, data + size);

    certlib_cert rec;
    rec.cert = ssh_x509_cert_allocate(SSH_X509_PKIX_CERT);
    bool have_cert = ssh_x509_cert_decode(cert_der, cert_len, rec.cert.get()) == 0;
    if (have_cert) {
        rec.data.assign(cert_der, cert_der + cert_len);
        rec.slot_name = "0";
        rec.type = ssh_x509_cert_get_key_type(*rec.cert).value_or("unknown");
    }
    certlib_keys keys{"0"};
    certlib_crl crl{"0"};
    if (key_slot) {
        ssh_private_key_ptr k = ssh_private_key_read(slot);
        if (k && have_cert && ssh_x509_cert_matches_private_key(*rec.cert, *k)) rec.keys = &keys;
    } else {
        ssh_x509_crl_ptr list = ssh_x509_crl_read(slot);
        if (list && have_cert && ssh_x509_cert_matches_crl_issuer(*rec.cert, *list)) rec.crl = &crl;
    }
    if (have_cert) {
        format_cert(false, rec);
        format_cert(true, rec);
    }
    return 0;
}
