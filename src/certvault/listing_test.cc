// certvault -l and -lv over certificates from the openssl command, with the values
// checked against what `openssl x509 -text -noout` shows of the same files.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>
#include <sstream>

#include "certvault/testing/test_certs.h"

namespace {

// Runs the store's listing over generated certificates and compares the text with what the openssl
// command prints of the same files. openssl_text takes that output apart and recasts its values in
// the listing's form, so the tests can paste them into the lines they expect. The DER helpers and
// the two certificate builders make inputs with unusual fields, which go into a store like any
// other file. Each test fills a store of its own, and slots number from 0 in the order of adding,
// which the expected slot names rely on. All listings pass through one helper that also requires
// status 0 and an empty error stream.
const test_certs& certs() {
    return test_certs::get();
}

// A string of blanks alone finds no first character and gives "", before the end position is put
// to use. The carriage return counts as blank at the end only.
std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    std::size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The hexadecimal digits of `h` in upper case, in whole bytes.
std::string upper_hex(std::string h) {
    // Anything but a hex digit is dropped, so the colons and indentation of openssl's blocks need
    // no handling by the callers.
    std::string out;
    for (char ch : h)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // An odd count means a leading zero was left off: "10001" becomes "010001", and the digits
    // then pair up as bytes.
    if (out.size() % 2) out = "0" + out;
    return out;
}

// A number's bytes without leading zero bytes (a key identifier keeps its own: it is a
// string of bytes, and one in 256 starts with 00).
std::string number_hex(std::string h) {
    // The digits are made into whole bytes first, so that the loop takes off true zero bytes and
    // not halves of two neighbours. It stops at one byte, so the number zero stays "00". openssl
    // puts a 00 before a modulus whose top bit is set, and the listing shows none.
    std::string out = upper_hex(std::move(h));
    while (out.size() > 2 && out.compare(0, 2, "00") == 0) out.erase(0, 2);
    return out;
}

// What `openssl x509 -text -noout` shows of one certificate.
class openssl_text {
  public:
    // The command runs once for each object, and every lookup afterwards reads the kept lines.
    // They keep their indentation here; each lookup trims its own copy.
    explicit openssl_text(const std::string& pem) {
        std::istringstream in(
            certs().openssl({"x509", "-in", certs().path(pem), "-text", "-noout"}));
        for (std::string l; std::getline(in, l);) lines_.push_back(l);
    }
    // The value after "label" on its line.
    std::string field(const std::string& label) const {
        // The first line that begins with the label wins. Labels carry their colon, so "Subject:"
        // passes over "Subject Public Key Info:".
        for (const auto& l : lines_) {
            std::string t = trimmed(l);
            if (t.rfind(label, 0) == 0) return trimmed(t.substr(label.size()));
        }
        // The failure is recorded without ending the test, since a function that returns a value
        // cannot use the fatal form; the caller goes on with an empty string.
        ADD_FAILURE() << "openssl shows no " << label;
        return "";
    }
    // The hexadecimal lines below the line "label", as upper-case digits in whole bytes:
    // a number's (leading zero bytes dropped), or a string of bytes (all kept).
    std::string hex_block(const std::string& label, bool number = true) const {
        // Skips to the line that is exactly the label, then joins the lines made of hex digits and
        // colons alone. The first blank or other line ends the block: after "Modulus:" that is
        // "Exponent: 65537 (0x10001)", stopped by its "x". A label with a value on its own line
        // does not match here and belongs to field().
        std::string hex;
        bool in = false;
        for (const auto& l : lines_) {
            std::string t = trimmed(l);
            if (!in) {
                in = t == label;
                continue;
            }
            if (t.empty() || t.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos)
                break;
            hex += t;
        }
        // An empty block would otherwise pass as a value and make the later comparisons hard to
        // read, so the missing label is named here.
        EXPECT_FALSE(hex.empty()) << "openssl shows no " << label;
        return number ? number_hex(hex) : upper_hex(hex);
    }
    std::string serial() const {
        // openssl prints a short serial number beside the label, in decimal and then hex, and a
        // long one as a block below it. From "4660 (0x1234)" the text after "0x" is "1234)", and
        // number_hex drops the bracket; "7 (0x7)" gives "07".
        std::string s = field("Serial Number:");
        if (s.empty()) return hex_block("Serial Number:");
        return number_hex(s.substr(s.find("0x") + 2));
    }
    // "Dec 24 04:39:56 2026 GMT" in the listing's form.
    std::string time(const std::string& label) const {
        // The format stops at the year and leaves " GMT" unread. The fields are printed back with
        // no conversion between time zones, so the example gives "2026-12-24 04:39:56 UTC"
        // whatever the local zone is.
        std::tm tm{};
        std::string v = field(label);
        EXPECT_NE(strptime(v.c_str(), "%b %d %H:%M:%S %Y", &tm), nullptr) << v;
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
        return buf;
    }
    // "C = US, O = Example" as "C=US, O=Example".
    std::string name(const std::string& label) const {
        std::string v = field(label), out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v.compare(i, 3, " = ") == 0) {
                out += '=';
                // Two here and one from the loop step over the three characters of " = ".
                i += 2;
            } else {
                out += v[i];
            }
        }
        return out;
    }

  private:
    std::vector<std::string> lines_;
};

// The MD5 of a number padded to 1024 bytes, through OpenSSL's digest (not libmd).
std::string md5_of_padded(const std::string& hex) {
    // The number sits at the end of the field with zeros before it: 256 digits are 128 bytes, so
    // 896 zero bytes come first. `hex` must hold whole bytes, at most 1024 of them, or the offset
    // below would wrap.
    std::vector<unsigned char> field(1024, 0);
    std::size_t n = hex.size() / 2;
    for (std::size_t i = 0; i < n; ++i)
        field[1024 - n + i] =
            static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(field.data(), field.size(), md, &len, EVP_md5(), nullptr);
    char out[3];
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(out, sizeof out, "%02X", md[i]);
        s += out;
    }
    return s;
}

// DER element at `at`: its whole length, and where its contents start.
struct der_element {
    // `header` counts the tag and length bytes and `length` the contents alone. The first child of
    // an element is therefore at start + header, and its next sibling at end().
    std::size_t start, header, length;
    std::size_t end() const { return start + header + length; }
};

// Reads a tag of one byte and a length in short or long form. For 30 82 02 5C the low bits of 82
// say that two length bytes follow, so the length is 0x025C = 604 and the header 4 bytes. at()
// throws if the header runs past the string; whether the contents fit is left to the caller.
der_element element_at(const std::string& der, std::size_t at) {
    std::size_t len = static_cast<unsigned char>(der.at(at + 1)), header = 2;
    if (len & 0x80) {
        std::size_t n = len & 0x7f;
        len = 0;
        for (std::size_t i = 0; i < n; ++i)
            len = len << 8 | static_cast<unsigned char>(der.at(at + 2 + i));
        header += n;
    }
    return {at, header, len};
}

// Contents under 128 bytes take a single length byte. Longer ones take a count byte with the top
// bit set and then the length in as few bytes as hold it, as DER demands: 300 becomes 82 01 2C.
std::string der_wrap(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    std::size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string len;
        // Each low byte goes in front of those before it, which leaves the length in big-endian
        // order.
        for (; n; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xff));
        out += static_cast<char>(0x80 | len.size());
        out += len;
    }
    return out + content;
}

// The certificate `der` with issuer and subject unique identifiers put in after its public
// key and signed again with `key_pem` (SHA-256), as the openssl command cannot make them.
std::string with_unique_ids(const std::string& der, const std::string& key_pem,
                            const std::string& issuer_uid, const std::string& subject_uid) {
    // The outer sequence holds the signed part, the signature algorithm and the signature, in that
    // order. The first two are located here; the old signature is dropped.
    der_element cert = element_at(der, 0);
    der_element tbs = element_at(der, cert.header);
    der_element alg = element_at(der, tbs.end());
    std::string fields;
    // Copies the fields of the signed part one by one, byte for byte, and slips the new ones in
    // after the seventh. The index counts the version field, so the input must state its version.
    std::size_t at = tbs.start + tbs.header;
    for (int i = 0; at < tbs.end(); ++i) {
        der_element f = element_at(der, at);
        fields += der.substr(at, f.end() - at);
        if (i == 6)  // after version, serial, algorithm, issuer, validity, subject, key
            fields += der_wrap(0x81, std::string(1, '\0') + issuer_uid) +
                      der_wrap(0x82, std::string(1, '\0') + subject_uid);
        at = f.end();
    }
    // The signed part has grown, so its header is made anew, and the signature must be taken over
    // these new bytes. Both algorithm fields are copied from the input, which therefore has to be
    // signed with SHA-256 and the same type of key already.
    std::string new_tbs = der_wrap(0x30, fields);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The first EVP_DigestSign call has no buffer and only reports the greatest size a signature
    // can have; the second call writes it.
    std::size_t sig_len = 0;
    std::string sig;
    const auto* tbs_bytes = reinterpret_cast<const unsigned char*>(new_tbs.data());
    if (!key || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &sig_len, tbs_bytes, new_tbs.size()) != 1)
        return "";
    sig.resize(sig_len);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &sig_len, tbs_bytes,
                       new_tbs.size()) != 1)
        return "";
    // The second call sets the length really written, which may be less than the room given.
    sig.resize(sig_len);
    // The zero byte before the signature, like the one before each identifier, is the count of
    // unused bits that opens a bit string.
    return der_wrap(0x30, new_tbs + der.substr(alg.start, alg.end() - alg.start) +
                              der_wrap(0x03, std::string(1, '\0') + sig));
}

// rsa1024 made over with the subject (and issuer) CN=cn, O=Evil Org and the alternative
// DNS name dns, signed by its own key: DER, empty on failure.
std::string with_names(const std::string& cn, const std::string& dns) {
    std::string pem = certs().read("rsa1024.pem"), key_pem = certs().read("rsa1024.key");
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> kb(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(
        PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    // The name is passed with its length, so a NUL inside it is kept as part of the value. The
    // organization is a plain C string, and -1 has its length measured.
    const auto* cn_bytes = reinterpret_cast<const unsigned char*>(cn.data());
    const auto* org = reinterpret_cast<const unsigned char*>("Evil Org");
    if (!x || !key ||
        !X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_UTF8STRING, cn_bytes,
                                    static_cast<int>(cn.size()), -1, 0) ||
        !X509_NAME_add_entry_by_NID(name.get(), NID_organizationName, MBSTRING_ASC, org, -1, -1,
                                    0) ||
        !X509_set_subject_name(x.get(), name.get()) || !X509_set_issuer_name(x.get(), name.get()))
        return "";
    std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> alt(GENERAL_NAMES_new(),
                                                                      GENERAL_NAMES_free);
    // Ownership moves inward to outward: `gn` takes over `text`, and the list takes over `gn`.
    // Only the list is freed, through its smart pointer.
    GENERAL_NAME* gn = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()));
    GENERAL_NAME_set0_value(gn, GEN_DNS, text);
    sk_GENERAL_NAME_push(alt.get(), gn);
    // The extension takes the place of one already there. Signing comes last because the signature
    // covers the names and extensions set above.
    if (X509_add1_ext_i2d(x.get(), NID_subject_alt_name, alt.get(), 0, X509V3_ADD_REPLACE) != 1 ||
        X509_sign(x.get(), key.get(), EVP_sha256()) == 0)
        return "";
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it must go back through
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    int n = i2d_X509(x.get(), &der);
    if (n <= 0) return "";
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

// A pattern that selects nothing must pass here too: the expected result is empty output with
// status 0 and no message.
std::string listing(const test_store& store, std::vector<std::string> args) {
    auto r = store.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(CertvaultListing, RsaValuesAgreeWithOpenssl) {
    for (const char* name : {"rsa1024", "rsa2048", "leaf", "ext"}) {
        SCOPED_TRACE(name);
        test_store store;
        store.add(certs().path(std::string(name) + ".der"));
        openssl_text o(std::string(name) + ".pem");
        std::string n = o.hex_block("Modulus:");
        // The modulus comes without leading zero bytes, so its digits give the key size: 256
        // digits at 4 bits each are 1024.
        std::string bits = std::to_string(n.size() * 4);
        std::string subject = o.name("Subject:");

        // The short listing is compared whole, so an extra or missing line fails; the long one
        // below is searched section by section.
        std::string terse = listing(store, {"-l"});
        EXPECT_EQ(terse, "Certificate Slot Name: 0   Type: if-modn\n\tSubject Name: <" + subject +
                             ">\n\tKey Size: " + bits + "\n\tPublic key hash: " + md5_of_padded(n) +
                             "\n\n");

        std::string v = listing(store, {"-lv"});
        EXPECT_NE(v.find("\tIssuer Name: <" + o.name("Issuer:") + ">\n"), std::string::npos) << v;
        EXPECT_NE(v.find("\tSerialNumber: " + o.serial() + "\n"), std::string::npos) << v;
        EXPECT_NE(v.find("\tValidity:\n\t\tNot Valid Before: " + o.time("Not Before:") +
                         "\n\t\tNot Valid After:  " + o.time("Not After :") + "\n"),
                  std::string::npos)
            << v;
        // The exponent's size is counted in whole bytes: 65537 is 01 00 01, shown as 24 bits
        // though only 17 are significant.
        EXPECT_NE(v.find("\tPublic Key Info:\n\t\tPublic Modulus  (n) (" + bits + " bits): " + n +
                         "\n\t\tPublic Exponent (e) (  24 bits): 010001\n"),
                  std::string::npos)
            << v;
        EXPECT_EQ(o.field("Exponent:"), "65537 (0x10001)");
    }
}

TEST(CertvaultListing, DsaValuesAgreeWithOpenssl) {
    test_store store;
    store.add(certs().path("dsa.pem"));
    openssl_text o("dsa.pem");
    std::string y = o.hex_block("pub:");
    // The size is padded to four columns, so a value of 40 digits reads "( 160 bits)" and lines up
    // with "(1024 bits)".
    auto line = [](const char* label, const std::string& hex) {
        char size[8];
        std::snprintf(size, sizeof size, "%4zu", hex.size() * 4);
        return std::string("\t\t") + label + " (" + size + " bits): " + hex + "\n";
    };
    EXPECT_EQ(
        listing(store, {"-l"}),
        "Certificate Slot Name: 0   Type: dl-modp\n\tSubject Name: <C=FI, O=Example, CN=dsa>\n"
        "\tKey Size: 1024\n\tPublic key hash: " +
            md5_of_padded(y) + "\n\n");
    std::string v = listing(store, {"-lv"});
    // The four lines are joined into one search, which also fixes their order and lets nothing
    // stand between them. The hash above is taken over y, the public value.
    EXPECT_NE(
        v.find("\tPublic Key Info:\n" + line("Generator       (g)", o.hex_block("G:")) +
               line("Prime           (p)", o.hex_block("P:")) +
               line("Group order     (q)", o.hex_block("Q:")) + line("Public key      (y)", y)),
        std::string::npos)
        << v;
    EXPECT_NE(v.find("\tSelf-signature verified successfully\n"), std::string::npos) << v;
}

TEST(CertvaultListing, EveryExtensionSection) {
    test_store store;
    store.add(certs().path("ext.der"));
    openssl_text o("ext.pem");
    std::string serial = o.serial();
    // The long listing is fixed to the last tab, and the indentation differs from section to
    // section. Only the serial number, the dates and the modulus are asked of openssl; the other
    // values are written out here. The subject key identifier runs from 00 to 2C, 45 bytes, and so
    // shows the wrapping at twenty a line: 20, 20 and 5.
    std::string expected =
        "Certificate Slot Name: 0   Type: if-modn\n"
        "\tSubject Name: <C=US, O=Example, CN=ext>\n"
        "\tIssuer Name: <C=US, O=Example, CN=ext>\n"
        "\tSerialNumber: " +
        serial +
        "\n"
        "\tSelf-signature verified successfully\n"
        "\tValidity:\n"
        "\t\tNot Valid Before: " +
        o.time("Not Before:") +
        "\n"
        "\t\tNot Valid After:  " +
        o.time("Not After :") +
        "\n"
        "\tPublic Key Info:\n"
        "\t\tPublic Modulus  (n) (1024 bits): " +
        o.hex_block("Modulus:") +
        "\n"
        "\t\tPublic Exponent (e) (  24 bits): 010001\n"
        "\tExtensions:\n"
        "\t\tSubject Alternative Names:\n"
        "\t\t\tIP = 192.0.2.7\n"
        "\t\t\tIP = 2001:db8::5\n"
        "\t\t\tDNS = www.example.com\n"
        "\t\t\tURI = #Ihttp://www.example.com/x#i\n"
        "\t\t\temail = admin@example.com\n"
        "\t\t\tRID = 1.2.3.4.5.6\n"
        "\t\t\tDN = <C=US, O=Dir Org, CN=Dir Name>\n"
        "\t\tIssuer Alternative Names:\n"
        "\t\t\tDNS = issuer.example\n"
        "\tPrivate Key Usage Period:\n"
        "\t\tNot Valid Before: 2026-01-01 00:00:00 UTC\n"
        "\t\tNot Valid After: 2030-01-01 00:00:00 UTC\n"
        "\t\tKey Usage: DigitalSignature 0x0100\n"
        "\tBasic Constraints:\n"
        "\t\tPathLength: 3\n"
        "\t\tCA: TRUE\n"
        "\t\t[CRITICAL]\n"
        "\tCRL Distribution Points:\n"
        "\t\tFull Name:\n"
        "\t\t\tURI = #Ihttp://crl.example/a.crl#i\n"
        "\t\tReasons: KeyCompromise CACompromise Superseded\n"
        "\t\tCRL Issuer:\n"
        "\t\t\tDN = <C=US, O=Dir Org, CN=Dir Name>\n"
        "\t\tFull Name:\n"
        "\t\t\tURI = #Ihttp://crl2.example/b.crl#i\n"
        "\t\tReasons: Unspecified 0x8001\n"
        "\t\tDN Relative To Issuer: <CN=crl-rel>\n"
        "\t\tAuthority Key ID:\n"
        "\t\tAuthority Certificate Issuer:\n"
        "\t\t\tDN = <C=US, O=Example, CN=ext>\n"
        "\t\tAuthority Certificate Serial Number: " +
        serial +
        "\n"
        "\t\tSubjectKeyID:\t\t00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13\n"
        "\t\t14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27\n"
        "\t\t28 29 2A 2B 2C\n"
        "\t\tExtended Key Usage:\n"
        "serverAuth (1.3.6.1.5.5.7.3.1)\n"
        "clientAuth (1.3.6.1.5.5.7.3.2)\n"
        "ipsecIKE (1.3.6.1.5.5.7.3.17)\n"
        "(1.2.3.4)\n"
        "\t\tCertificate Policies\n"
        "\t\tAuthority Information Access\n"
        "\n";
    EXPECT_EQ(listing(store, {"-lv"}), expected);
}

TEST(CertvaultListing, LinkedKeyAndCrlAndCriticalNames) {
    test_store store;
    // rsa2048 takes slot 0 and the leaf, which it issued, slot 1.
    store.add(certs().path("rsa2048.der"));
    store.add(certs().path("leaf.pem"));
    ASSERT_EQ(::mkdir((store.root() + "/privatekeys").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((store.root() + "/crls").c_str(), 0700), 0);
    // The key and the revocation list sit in slots 4 and 2, neither of them the leaf's own number,
    // so a link can only come from their contents. Slot 5 holds no key at all and must be passed
    // over without a message, as the helper insists on an empty error stream.
    store.dir().write("ike/privatekeys/4", certs().read("leaf.key"));
    store.dir().write("ike/privatekeys/5", "not a key");
    store.dir().write("ike/crls/2", certs().read("ca.crl"));
    std::string terse = listing(store, {"-l", "CN=leaf"});
    EXPECT_EQ(terse.substr(0, terse.find("\tKey Size")),
              "Certificate Slot Name: 1   Type: if-modn\n"
              "\t(Private key in keyvault slot 4)\n"
              "\t(CRL in crlvault slot 2)\n"
              "\tSubject Name: <C=US, O=Example, CN=leaf, emailAddress=Leaf@Example.com>\n");
    // -S links nothing.
    EXPECT_EQ(listing(store, {"-lS", "1"}).find("slot 4"), std::string::npos);

    std::string v = listing(store, {"-lv", "1"});
    openssl_text ca("rsa2048.pem");
    std::string key_id = ca.hex_block("X509v3 Subject Key Identifier:", false);
    // The listing puts a space between bytes, so "A1B2" becomes "A1 B2". The CA's subject key
    // identifier is expected as the leaf's authority key identifier.
    std::string spaced;
    for (std::size_t i = 0; i < key_id.size(); i += 2)
        spaced += (i ? " " : "") + key_id.substr(i, 2);
    // The validity follows the serial number directly: a certificate issued by another gets no
    // line about a self-signature.
    EXPECT_NE(v.find("\tIssuer Name: <C=US, O=Example, OU=Two, CN=rsa2048>\n\tSerialNumber: 07\n"
                     "\tValidity:\n"),
              std::string::npos)
        << v;
    EXPECT_NE(v.find("\t\tKey Usage: DigitalSignature KeyEncipherment\n\t\t[CRITICAL]\n"
                     "\tBasic Constraints:\n\t\tCA: FALSE\n\t\tAuthority Key ID:\n\t\tKey ID:\t\t" +
                     spaced + "\n"),
              std::string::npos)
        << v;
    EXPECT_NE(v.find("\t\tExtended Key Usage:\nserverAuth (1.3.6.1.5.5.7.3.1)\n\t\t[CRITICAL]\n\n"),
              std::string::npos)
        << v;
}

TEST(CertvaultListing, EmptyUsageUnknownNamesAndOtherKeyTypes) {
    test_store store;
    store.add(certs().path("rsa1024.der"));
    store.add(certs().path("ec.der"));
    std::string v = listing(store, {"-lv", "SLOT=0"});
    // The serial number is shown in hex, so 1234 here is 4660 in decimal.
    EXPECT_NE(v.find("\tSerialNumber: 1234\n"), std::string::npos) << v;
    // A section with nothing to name still appears: alternative names of unsupported types give
    // one line saying so, and a key usage without bits gives its value, 0x0000.
    EXPECT_NE(v.find("\tExtensions:\n\t\tSubject Alternative Names:\n"
                     "\t\t\tNo supported name types detected.\n\t\tKey Usage: 0x0000\n"
                     "\t\tSubjectKeyID:"),
              std::string::npos)
        << v;
    // A key type without a known layout gets one line in place of both the size and the hash, and
    // the command still succeeds.
    EXPECT_EQ(listing(store, {"-l", "1"}),
              "Certificate Slot Name: 1   Type: ec-modp\n\tSubject Name: <O=Example, CN=ec>\n"
              "\tUnknown key type\n\n");
    v = listing(store, {"-lv", "1"});
    EXPECT_NE(v.find("\tPublic Key Info:\n\t\tUnsupported key type.\n"
                     "\t[error in certificate contents]\n\n"),
              std::string::npos)
        << v;
    // The long listing ends at the unsupported key, so no extensions may follow it.
    EXPECT_EQ(v.find("Extensions"), std::string::npos) << v;
}

TEST(CertvaultListing, BadSelfSignatureShowsEverythingAndTheErrorLine) {
    test_store store;
    std::string der = certs().read("rsa2048.der");
    // The signature is the last element of a certificate, so changing the final byte spoils it
    // alone. The lengths and fields stay as they were, and the certificate still decodes and can
    // be added.
    der.back() = static_cast<char>(der.back() ^ 0x55);
    store.add(store.dir().write("bad.der", der));
    std::string v = listing(store, {"-lv"});
    // The position found here is where the next searches begin, so those sections must come after
    // the failure line and not merely somewhere in the output.
    std::size_t failed = v.find("\tSelf-signature VERIFICATION FAILED\n\n\tValidity:\n");
    EXPECT_NE(failed, std::string::npos) << v;
    EXPECT_NE(v.find("\t\tSubjectKeyID:", failed), std::string::npos) << v;
    EXPECT_NE(v.find("\t\tKey Usage: KeyCertSign CRLSign\n", failed), std::string::npos) << v;
    std::string tail = "\n\t[error in certificate contents]\n\n";
    // Without this check a short output would make the subtraction below wrap round.
    ASSERT_GE(v.size(), tail.size());
    EXPECT_EQ(v.substr(v.size() - tail.size()), tail) << v;
}

TEST(CertvaultListing, UniqueIdentifiers) {
    test_store store;
    // The subject's identifier is 21 bytes, one more than fits on a line, so the last byte has to
    // wrap.
    std::string issuer_uid = "\x01\x02\x03", subject_uid(21, '\xAB');
    std::string der = with_unique_ids(certs().read("rsa1024.der"), certs().read("rsa1024.key"),
                                      issuer_uid, subject_uid);
    ASSERT_FALSE(der.empty());
    store.add(store.dir().write("uid.der", der));
    std::string v = listing(store, {"-lv"});
    EXPECT_NE(v.find("\tSelf-signature verified successfully\n"), std::string::npos) << v;
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += i ? " AB" : "AB";
    // The subject's identifier is listed before the issuer's, the reverse of their order in the
    // certificate, and both stand between the key and the extensions.
    EXPECT_NE(v.find("010001\n\tSubject Unique Identifier:\n\t\t" + twenty +
                     "\n\t\tAB\n\tIssuer Unique Identifier:\n\t\t01 02 03\n\tExtensions:\n"),
              std::string::npos)
        << v;
}

TEST(CertvaultListing, NamesShownWholeWithControlBytesEscapedAsOpensslDoes) {
    // The strings with a NUL give their length, as a plain literal would stop there: 12 + 1 + 9 =
    // 22 for the first. The count of 10 in the last row takes in the literal's own closing NUL, so
    // that name ends in two of them.
    struct row {
        std::string cn, dns, dns_shown;
    } rows[] = {
        {std::string("www.good.com\0.evil.com", 22), std::string("a.com\0b.com", 11),
         "a.com\\00b.com"},
        {"title\x1b]2;owned\x07 bell", "x\x1b[2J.com", "x\\1B[2J.com"},
        {std::string("del\x7f nul\0", 10), "\x01\x1f", "\\01\\1F"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dns_shown);
        test_store store;
        std::string der = with_names(r.cn, r.dns);
        ASSERT_FALSE(der.empty());
        std::string file = store.dir().write("names.der", der);
        store.add(file);
        std::string subject =
            certs().openssl({"x509", "-inform", "DER", "-in", file, "-noout", "-subject",
                             "-nameopt", "esc_ctrl,esc_2253,sep_comma_plus_space,utf8"});
        ASSERT_EQ(subject.rfind("subject=", 0), 0u) << subject;
        // Takes off the 8 characters of "subject=" and the newline at the end, 9 in all.
        subject = subject.substr(8, subject.size() - 9);
        std::string terse = listing(store, {"-l"});
        EXPECT_NE(terse.find("\tSubject Name: <" + subject + ">\n"), std::string::npos) << terse;
        EXPECT_NE(subject.find(", O=Evil Org"), std::string::npos)
            << "the name goes on past its NUL";
        std::string v = listing(store, {"-lv"});
        EXPECT_NE(v.find("\t\t\tDNS = " + r.dns_shown + "\n"), std::string::npos) << v;
        // The bytes are read as unsigned, so those of UTF-8 text, from 0x80 up, do not turn
        // negative and fail the test against 0x20.
        for (const std::string& out : {terse, v})
            for (unsigned char ch : out)
                EXPECT_TRUE(ch >= 0x20 || ch == '\n' || ch == '\t') << "control byte " << int(ch);
        // What is listed is what is matched.
        EXPECT_EQ(listing(store, {"-l", subject}), terse);
        // An argument cannot hold a NUL, so the escaped form as listed is what names such a
        // certificate on the command line.
        EXPECT_EQ(listing(store, {"-l", "DNS=" + r.dns_shown}), terse);
        EXPECT_EQ(listing(store, {"-l", "CN=www.good.com"}), "")
            << "the part before a NUL is not the name";
    }
}

TEST(CertvaultListing, PatternsSelect) {
    test_store store;
    for (const char* c : {"rsa1024.der", "rsa2048.der", "leaf.der", "ext.der"})
        store.add(certs().path(c));
    // Collects one character after each "Slot Name: ", which is 11 characters long. This works
    // while the slots have a single digit, as the four here do.
    auto slots_of = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "-l");
        std::string out = listing(store, args), slots;
        for (std::size_t at = 0; (at = out.find("Slot Name: ", at)) != std::string::npos; at += 11)
            slots += out.substr(at + 11, 1);
        return slots;
    };
    // Patterns given together must all hold, and "!" turns one round: C=US selects all four,
    // "!CN=ext" drops 3 and "!0" drops 0, leaving "12". Bare text does not search the issuer:
    // "rsa" leaves out slot 2, though its issuer is CN=rsa2048, which ISSUER= does find. Letter
    // case does not matter in names, mail addresses and DNS names.
    struct row {
        std::vector<std::string> patterns;
        const char* slots;
    } rows[] = {
        {{}, "0123"},
        {{"2"}, "2"},
        {{"10.1.2.3"}, "2"},
        {{"fe80::1"}, "2"},
        {{"IP=192.0.2.7"}, "3"},
        {{"IP=192.0.2.8"}, ""},
        {{"leaf@EXAMPLE.com"}, "2"},
        {{"EMAIL=admin@example.com"}, "3"},
        {{"DNS=WWW.example.com"}, "3"},
        {{"URI=http://leaf.example/"}, "2"},
        {{"CN=leaf"}, "2"},
        {{"cn=LEAF"}, "2"},
        {{"C=US, O=Example"}, "0123"},
        {{"O=Example, OU=Two"}, "1"},
        {{"CN=nosuch"}, ""},
        {{"ISSUER=CN=rsa2048"}, "12"},
        {{"SUBJECT=CN=ext"}, "3"},
        {{"rsa"}, "01"},
        {{"leaf.example.com"}, "2"},
        {{"C=US", "!CN=ext", "!0"}, "12"},
        {{"!rsa"}, "23"},
    };
    for (const auto& r : rows) {
        std::string line;
        for (const auto& p : r.patterns) line += p + " ";
        EXPECT_EQ(slots_of(r.patterns), r.slots) << line;
    }
}

}  // namespace
