// The IKE certificate store: numbered slot files of certificates, with the private keys
// and revocation lists that belong to them, and the selection of certificates by pattern.
//
// On Linux the store is a directory tree of our own.  Its root is the setting
// IKE_CERTSTORE (an environment variable), by default /etc/inet/ike:
//   <root>/publickeys/N    certificates, DER (or PEM), one per file, N = 0, 1, 2 ...
//   <root>/privatekeys/N   unencrypted private keys, PEM or DER
//   <root>/crls/N          certificate revocation lists, PEM or DER
// `certstore_init` creates the root and the certificate directory (and any missing
// directory above them), mode 0700, when they are missing.  Only files named by a decimal number
// (no leading zeros) are slots; other names, and slot files that do not decode, are skipped and
// reported by `certstore_skipped`.  A private key belongs to the certificate whose public key it
// completes; a revocation list to every certificate whose issuer name is the list's
// issuer.  The operations never print and never exit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/certstore/ssh_x509.h"

// A private key slot and a revocation list slot: what a certificate record links to.
struct certlib_keys {
    std::string slot_name;
};
struct certlib_crl {
    std::string slot_name;
};

// One certificate of the store.
struct certlib_cert {
    std::vector<unsigned char> data;     // the encoded (DER) certificate
    std::string slot_name;               // the slot file's name in the certificate directory
    const certlib_keys* keys = nullptr;  // its private key, or null
    const certlib_crl* crl = nullptr;    // its revocation list, or null
    ssh_x509_cert_ptr cert;              // the decoded certificate
    std::string type;                    // key type name ("if-modn", "dl-modp", ...)
};

// Which certificates an operation selects: a certificate is selected when it matches
// every include pattern and none of the exclude patterns.
//
// Patterns: "SLOT=n" (the slot number n), "IP=addr" (an IPv4 or IPv6 subject alternative
// name), "EMAIL=x" (an e-mail subject alternative name or subject emailAddress attribute,
// without regard to case), "DNS=x" (a DNS subject alternative name, without regard to
// case), "URI=x" (a URI subject alternative name, exactly), "SUBJECT=dn" and "ISSUER=dn"
// (every attribute of the DN text in the subject or issuer name), any other text with an
// "=" in it: a DN text matched against the subject ("CN=x", "C=US, O=Example"); plain text
// without "=": found in the subject name's text, or equal to a DNS, e-mail or URI subject
// alternative name, without regard to case.  An alternative name also matches in the form
// the listing shows it, its control bytes written as "\" and two hexadecimal digits.
struct certlib_certspec {
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
};

// Called with each selected certificate; a nonzero return ends the walk.
using certstore_callback = std::function<int(const certlib_cert&)>;

// Mode bits of `certstore_init`.
enum {
    CERTSTORE_MODE_CERTS_ONLY = 1,  // link no private keys or revocation lists
    CERTSTORE_MODE_DEBUG = 2,       // the caller wants diagnostics (see certstore_skipped)
};
// What `certstore_init` makes available: certificates, private keys, revocation lists.
enum { CERTSTORE_CERTS = 1, CERTSTORE_KEYS = 2, CERTSTORE_CRLS = 4 };

// Sets the store up: finds its directories and creates the certificate directory (and the
// directories above it) when it is missing, mode 0700.  Returns 0, or an errno value when
// a directory could not be created.
int certstore_init(int mode, int what);
// Reads the store (once; the walks below use what it read).  Returns 0, or the errno value
// of the certificate directory's read when it cannot be read (the store is then empty).
int certstore_load();
// The certificate directory, ending in "/", so that a slot number can follow it directly.
const char* certstore_certs_dir();
// Calls `cb` with each certificate `spec` selects (every one when `spec` is null), in
// slot number order.  Returns the number of certificates passed to `cb`.
int certstore_find_cert_spec(const certlib_certspec* spec, const certstore_callback& cb);
// Calls `cb` with every certificate, in slot number order.
int certstore_iterate_certs(const certstore_callback& cb);
// Whether `cert` matches the pattern `pattern` (as `certlib_certspec` describes).
bool certstore_match_pattern(const certlib_cert& cert, const std::string& pattern);
// Whether `spec` selects `cert`.
bool certstore_match_spec(const certlib_cert& cert, const certlib_certspec& spec);
// The names in the certificate directory that were skipped (not slots, or not
// certificates), after a walk.
const std::vector<std::string>& certstore_skipped();
