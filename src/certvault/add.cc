// certvault -a: reading a certificate in DER/BER or PEM form and storing it in a new slot.
#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "certvault/certvault.h"
#include "platform/handle/unique_fd.h"
#include "platform/wholefile/whole_file.h"

namespace {

// The whole input, read in chunks of up to 1023 bytes.
bool read_all(int fd, std::vector<unsigned char>& out) {
    unsigned char chunk[1023];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.insert(out.end(), chunk, chunk + n);
    }
}

void report(const std::string& path, int error) {
    std::fprintf(stderr, gettext("certvault: %s: %s\n"), path.c_str(), std::strerror(error));
}

// Stores `der` in the first free slot.  The bytes are written and synced to a hidden file
// first and then linked to the slot's name, which must not exist: a slot is either
// absent or whole, whatever happens while writing.
bool store_slot(const std::vector<unsigned char>& der) {
    std::string dir = certstore_certs_dir();
    std::string temp = dir + ".new.XXXXXX";
    handle::unique_fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (!fd) {
        report(temp, errno);
        return false;
    }
    int err = ::fchmod(fd.get(), 0600) != 0 ? errno : 0;
    if (err == 0) err = wholefile::write_whole(fd.get(), der.data(), der.size());
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err == 0 && fd.close() != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        report(temp, err);
        return false;
    }
    bool stored = false;
    for (unsigned long n = 0;; ++n) {
        std::string slot = dir + std::to_string(n);
        if (::link(temp.c_str(), slot.c_str()) == 0) {
            stored = true;
            break;
        }
        if (errno != EEXIST) {
            report(slot, errno);
            break;
        }
    }
    ::unlink(temp.c_str());
    if (stored) {
        handle::unique_fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (d) ::fsync(d.get());
    }
    return stored;
}

}  // namespace

int add_cert(certvault_state& st, const char* input_file, bool print_subject) {
    handle::unique_fd input;
    int fd = STDIN_FILENO;
    if (input_file) {
        input.reset(::open(input_file, O_RDONLY | O_CLOEXEC));
        if (!input) {
            std::perror(input_file);
            return 1;
        }
        fd = input.get();
    }
    std::vector<unsigned char> data;
    if (!read_all(fd, data)) {
        std::perror(input_file ? input_file : "stdin");
        return 1;
    }
    input.reset();

    auto cert = ssh_x509_cert_allocate(SSH_X509_PKIX_CERT);
    bool der = ssh_x509_cert_decode(data.data(), data.size(), cert.get()) == 0;
    if (st.debug()) say(der ? "This is a Certificate." : "Not BER format.");
    if (!der) {
        auto pem = pem_to_ber(reinterpret_cast<const char*>(data.data()), data.size());
        if (!pem || ssh_x509_cert_decode(pem->data(), pem->size(), cert.get()) != 0) {
            say("Unknown format given.");
            return 1;
        }
        if (st.debug()) say("PEM format detected.");
        data = std::move(*pem);
    }

    if (!store_slot(data)) return 1;
    if (print_subject) {
        if (auto subject = ssh_x509_cert_get_subject_name(*cert))
            std::printf("SUBJECT=%s\n", subject->c_str());
    }
    return 0;
}
