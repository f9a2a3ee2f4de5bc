// certvault: the commands of the IKE certificate store tool and the state they share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/certstore/certstore.h"

// The process state the commands share.
struct certvault_state {
    bool verbose = false;    // -v: the verbose listing
    int certstore_mode = 0;  // handed to the store: 1 from -S, 2 from -d
    bool matches = false;    // a callback saw a certificate
    bool errors = false;     // a removal failed
    const char* extract_outfile = nullptr;
    const char* extract_format = nullptr;
    // -d: this program's own diagnostics.
    bool debug() const { return certstore_mode & CERTSTORE_MODE_DEBUG; }
};

// Writes `text`, translated, and a newline to standard error.
void say(const char* text);

// The include and exclude patterns that select certificates (none without patterns).
std::optional<certlib_certspec> gather_certspec(const std::vector<std::string>& patterns);
// A pattern as the store reads it: slot numbers, addresses and e-mail addresses gain
// their "SLOT=", "IP=" and "EMAIL=" prefixes.
std::string prepare_pattern(const std::string& pattern);

// The DER contents of the first PEM block of `text`; nullopt when there is none or it
// does not decode as base64.
std::optional<std::vector<unsigned char>> pem_to_ber(const char* text, std::size_t len);

// The commands; each returns the exit status.
int add_cert(certvault_state& st, const char* input_file, bool print_subject);
int extract_certs(certvault_state& st, const certlib_certspec& wanted, const char* outfile,
                  const char* format);
int remove_certs(certvault_state& st, const certlib_certspec& wanted);
int print_certs(certvault_state& st, const certlib_certspec* wanted);

// The listing of one certificate, terse or verbose; returns 0.
int print_cert(const certvault_state& st, const certlib_cert& cert);
// The listing's text of one certificate.
std::string format_cert(bool verbose, const certlib_cert& cert);
