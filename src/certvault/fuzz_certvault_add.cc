// Fuzz target: the add path's decoders (DER, the PEM dash-line scan, base64) on any
// input, and the verbose listing of whatever decodes.
#include <cstddef>
#include <cstdint>

#include "certvault/certvault.h"
#include "platform/certstore/ssh_base64.h"

namespace {

void list(const std::vector<unsigned char>& der) {
    certlib_cert rec;
    rec.cert = ssh_x509_cert_allocate(SSH_X509_PKIX_CERT);
    if (ssh_x509_cert_decode(der.data(), der.size(), rec.cert.get()) != 0) return;
    rec.data = der;
    rec.slot_name = "0";
    rec.type = ssh_x509_cert_get_key_type(*rec.cert).value_or("unknown");
    format_cert(true, rec);
    format_cert(false, rec);
    for (const char* p : {"CN=x", "C=US, O=Example", "IP=10.1.2.3", "EMAIL=a@b", "DNS=x", "x"})
        certstore_match_pattern(rec, p);
    // What the extract command writes reads back as the same bytes.
    std::string text = ssh_buf_to_base64_lines(der.data(), der.size());
    auto back = ssh_base64_to_buf(ssh_base64_remove_whitespace(text.data(), text.size()));
    if (!back || *back != der) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    list(bytes);
    if (auto der = pem_to_ber(reinterpret_cast<const char*>(data), size)) list(*der);
    return 0;
}
