// certvault -e: writing a stored certificate in PEM or BER form.
#include <cstring>

#include "certvault/certvault.h"
#include "platform/certstore/ssh_base64.h"
#include "platform/command/command.h"

namespace {

// Writes the first certificate that matches a selection as PEM or BER. extract_certs stores the
// output file and format in the shared state before the search starts, because export_data reads
// them from there when extract_cert passes it a match. A missing format means PEM. A failed write
// ends the program with status 1 at once, while an unknown format only prints a message.
void export_data(certvault_state& st, const certlib_cert& cert) {
    const char* format = st.extract_format;
    if (!format || std::strcmp(format, "pem") == 0) {
        if (!ssh_write_file_base64(st.extract_outfile, "-----BEGIN X509 CERTIFICATE-----",
                                   "-----END X509 CERTIFICATE-----", cert.data.data(),
                                   cert.data.size())) {
            say("Failure to extract PEM format.");
            command::finish(1);
        }
        if (st.debug()) say("Wrote in PEM format.");
    } else if (std::strcmp(format, "ber") == 0) {
        // A failed write is no success, in either format.
        if (ssh_write_file(st.extract_outfile, cert.data.data(), cert.data.size()) != 0) {
            say("Failure to extract BER format.");
            command::finish(1);
        }
        if (st.debug()) say("Wrote in BER format.");
    } else {
        say("Invalid Format.");
    }
}

int extract_cert(certvault_state& st, const certlib_cert& cert) {
    st.matches = true;
    export_data(st, cert);
    // A nonzero result ends the search, so later matches are not written over or after the first.
    return 1;
}

}  // namespace

int extract_certs(certvault_state& st, const certlib_certspec& wanted, const char* outfile,
                  const char* format) {
    st.extract_outfile = outfile;
    st.extract_format = format;
    certstore_find_cert_spec(&wanted, [&](const certlib_cert& c) { return extract_cert(st, c); });
    // Set by the callback during the search, so it can only be tested afterwards.
    if (!st.matches) {
        say("certvault: no certificate found");
        return 1;
    }
    return st.errors ? 1 : 0;
}
