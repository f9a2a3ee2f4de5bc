// The IKE certificate store: its directories, the reading of slot files in number order,
// and the linking of private keys and revocation lists to certificates.
#include "platform/certstore/certstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/certstore/x509_impl.h"
#include "platform/handle/unique_dir.h"
#include "platform/handle/unique_fd.h"

namespace {

// Keeps one process-wide store that is read from disk on the first walk and served from memory
// afterwards. Loading goes through the certificate slots in number order, decodes each, then links
// key and revocation list slots to the certificates already held. The walks filter those records
// with the pattern matcher and hand them to a callback. Mode, directories, records and skipped
// names all live in one state object, which has no lock, so callers must not enter it from several
// threads at once. Initialisation has to come before the first walk for its mode and selection to
// count.
constexpr const char* default_root = "/etc/inet/ike";
constexpr off_t max_slot_size = 16 << 20;

struct store_state {
    int mode = 0;
    int what = CERTSTORE_CERTS | CERTSTORE_KEYS | CERTSTORE_CRLS;
    std::string root, certs_dir, keys_dir, crls_dir;
    bool loaded = false;
    std::vector<std::unique_ptr<certlib_cert>> certs;
    std::vector<std::unique_ptr<certlib_keys>> keys;
    std::vector<std::unique_ptr<certlib_crl>> crls;
    std::vector<std::string> skipped;
    int certs_error = 0;  // why the certificate directory could not be read
};

store_state& state() {
    static store_state s;
    return s;
}

void find_dirs(store_state& s) {
    // A filled root means the directories are settled, so later changes to the environment
    // variable have no effect.
    if (!s.root.empty()) return;
    const char* setting = std::getenv("IKE_CERTSTORE");
    s.root = setting && *setting ? setting : default_root;
    // Absolute, so that the store stays the same when the caller changes directory.
    if (s.root[0] != '/') {
        char cwd[PATH_MAX];
        // With "store/" set and "/tmp" current, this gives "/tmp/store/", and the loop below trims
        // it to "/tmp/store". If getcwd fails the path stays relative.
        if (::getcwd(cwd, sizeof cwd)) s.root = std::string(cwd) + "/" + s.root;
    }
    while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
    s.certs_dir = s.root + "/publickeys/";
    s.keys_dir = s.root + "/privatekeys/";
    s.crls_dir = s.root + "/crls/";
}

// A slot name: a decimal number without leading zeros.
bool is_slot_name(const char* name, unsigned long& number) {
    // "0" passes and "07" does not, so a number has just one possible file name.
    if (!*name || (name[0] == '0' && name[1])) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // strtoul reports a number too large for the type only through errno, which must therefore be
    // cleared first; such a name is no slot.
    errno = 0;
    number = std::strtoul(name, nullptr, 10);
    return errno == 0;
}

bool read_slot(int dirfd, const char* name, std::vector<unsigned char>& out) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then turns
    // away. Testing the open descriptor rather than the name ensures that the file checked is the
    // file read.
    handle::unique_fd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max_slot_size)
        return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    // read may return less than asked, hence the loop. If the file shrinks meanwhile, the buffer
    // is cut to the bytes that came.
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

struct slot_file {
    unsigned long number;
    std::string name;
    std::vector<unsigned char> data;
};

// The slot files of `dir` in number order; other names go to `skipped` when given.  A
// directory that cannot be read gives none, with the reason in `*error` when given.
std::vector<slot_file> read_slots(const std::string& dir, std::vector<std::string>* skipped,
                                  int* error = nullptr) {
    std::vector<slot_file> out;
    handle::unique_dir d(::opendir(dir.c_str()));
    if (!d) {
        if (error) *error = errno;
        return out;
    }
    while (const dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] == '.') continue;  // ".", "..", and files being written
        slot_file f;
        if (!is_slot_name(e->d_name, f.number) || !read_slot(::dirfd(d.get()), e->d_name, f.data)) {
            if (skipped) skipped->push_back(e->d_name);
            continue;
        }
        f.name = e->d_name;
        out.push_back(std::move(f));
    }
    std::sort(out.begin(), out.end(),
              [](const slot_file& a, const slot_file& b) { return a.number < b.number; });
    return out;
}

// A slot's certificate: DER as stored, or PEM turned into DER.
bool decode_slot(std::vector<unsigned char>& data, ssh_x509_certificate& c) {
    // DER is tried first. On the PEM path data is overwritten with the DER form, so the record
    // holds DER either way.
    if (ssh_x509_cert_decode(data.data(), data.size(), &c) == 0) return true;
    if (data.empty() || data.size() > 0x7fffffff) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
    X509* x = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!x) return false;
    // A null pointer makes i2d_X509 allocate the buffer, which is released with OPENSSL_free after
    // copying.
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    X509_free(x);
    if (n <= 0) return false;
    data.assign(der, der + n);
    OPENSSL_free(der);
    return ssh_x509_cert_decode(data.data(), data.size(), &c) == 0;
}

void load(store_state& s) {
    if (s.loaded) return;
    s.loaded = true;
    find_dirs(s);
    for (slot_file& f : read_slots(s.certs_dir, &s.skipped, &s.certs_error)) {
        auto rec = std::make_unique<certlib_cert>();
        rec->cert = ssh_x509_cert_allocate(SSH_X509_PKIX_CERT);
        if (!decode_slot(f.data, *rec->cert)) {
            s.skipped.push_back(f.name);
            continue;
        }
        rec->data = std::move(f.data);
        rec->slot_name = f.name;
        rec->type = ssh_x509_cert_get_key_type(*rec->cert).value_or("unknown");
        s.certs.push_back(std::move(rec));
    }
    if (s.mode & CERTSTORE_MODE_CERTS_ONLY) return;
    if (s.what & CERTSTORE_KEYS) {
        for (slot_file& f : read_slots(s.keys_dir, nullptr)) {
            ssh_private_key_ptr k = ssh_private_key_read(f.data);
            std::fill(f.data.begin(), f.data.end(), 0);  // key material goes no further
            if (!k) continue;
            certlib_keys* key = nullptr;
            for (auto& c : s.certs) {
                if (c->keys || !ssh_x509_cert_matches_private_key(*c->cert, *k)) continue;
                if (!key) {
                    s.keys.push_back(std::make_unique<certlib_keys>(certlib_keys{f.name}));
                    key = s.keys.back().get();
                }
                c->keys = key;
            }
        }
    }
    if (s.what & CERTSTORE_CRLS) {
        for (slot_file& f : read_slots(s.crls_dir, nullptr)) {
            ssh_x509_crl_ptr list = ssh_x509_crl_read(f.data);
            if (!list) continue;
            certlib_crl* crl = nullptr;
            for (auto& c : s.certs) {
                if (c->crl || !ssh_x509_cert_matches_crl_issuer(*c->cert, *list)) continue;
                if (!crl) {
                    s.crls.push_back(std::make_unique<certlib_crl>(certlib_crl{f.name}));
                    crl = s.crls.back().get();
                }
                c->crl = crl;
            }
        }
    }
}

// Creates the directory and whatever is missing above it, each mode 0700.
int make_dir(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

}  // namespace

int certstore_init(int mode, int what) {
    store_state& s = state();
    s.mode = mode;
    s.what = what;
    find_dirs(s);
    if (!(what & CERTSTORE_CERTS)) return 0;
    if (int e = make_dir(s.root)) return e;
    return make_dir(s.certs_dir);
}

const char* certstore_certs_dir() {
    store_state& s = state();
    find_dirs(s);
    // The pointer stays valid because the string is not changed once the directories are settled.
    return s.certs_dir.c_str();
}

int certstore_find_cert_spec(const certlib_certspec* spec, const certstore_callback& cb) {
    store_state& s = state();
    load(s);
    int passed = 0;
    for (const auto& c : s.certs) {
        if (spec && !certstore_match_spec(*c, *spec)) continue;
        // Counted before the call, so a callback that stops at the third certificate gives a
        // result of 3.
        ++passed;
        if (cb(*c) != 0) break;
    }
    return passed;
}

int certstore_load() {
    store_state& s = state();
    load(s);
    return s.certs_error;
}

int certstore_iterate_certs(const certstore_callback& cb) {
    return certstore_find_cert_spec(nullptr, cb);
}

const std::vector<std::string>& certstore_skipped() {
    // Filled by loading, so it is empty until the first walk.
    return state().skipped;
}
