// certvault -r: removing the slot files of the selected certificates.
#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "certvault/certvault.h"

namespace {

// Deletes the slot files of the certificates that match a specification. For each match
// remove_cert notes in st that there was one and whether its unlink failed, and carries on;
// remove_certs makes its return value from those two flags.
int remove_cert(certvault_state& st, const certlib_cert& cert) {
    st.matches = true;
    if (::unlink(cert.slot_name.c_str()) != 0) {
        // errno is saved before gettext and fprintf, which may change it.
        int e = errno;
        std::fprintf(stderr, gettext("certvault: unlink %s: %s"), cert.slot_name.c_str(),
                     std::strerror(e));
        st.errors = true;
    }
    return 0;
}

}  // namespace

int remove_certs(certvault_state& st, const certlib_certspec& wanted) {
    const char* dir = certstore_certs_dir();
    // Relative slot names are resolved against this directory, so it must be entered before the
    // first unlink.
    if (::chdir(dir) != 0) {
        int e = errno;
        std::fprintf(stderr, gettext("certvault: %s: %s\n"), dir, std::strerror(e));
        return 1;
    }
    certstore_find_cert_spec(&wanted, [&](const certlib_cert& c) { return remove_cert(st, c); });
    if (!st.matches) {
        say("certvault: no certificates found");
        return 1;
    }
    return st.errors ? 1 : 0;
}
