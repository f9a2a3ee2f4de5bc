// certvault -l: the terse and verbose listing of certificates.
#include <libintl.h>

#include <cstdio>

#include "certvault/certvault.h"
#include "certvault/dump.h"

namespace {

// Turns certificates into a text listing and writes it to standard output. Each certificate that
// print_certs finds passes through print_cert to format_cert, which writes the heading lines
// common to both listings and then calls the terse or the verbose body. The helpers append to one
// string, so a certificate is printed in one piece after all its fields have been read. The
// verbose body stops with an error line at the first required field it cannot read. This table is
// indexed by extension type and names the extensions that are reported without decoding; null
// entries are skipped.
const char* const other_extension_names[SSH_X509_EXT_MAX] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Certificate Policies",
    "Policy Mappings",
    nullptr,
    nullptr,
    "Subject Directory Attributes",
    nullptr,
    "Name Constraints",
    "Policy Constraints",
    "Private Internet Extensions",
    "Authority Information Access",
    nullptr,
    nullptr,
    "CRL Reason Code",
    "Hold Instruction Code",
    "Invalidity Date",
    "CRL Number",
    "Issuing Distribution Point",
    "Delta CRL Indicator",
    "Certificate Issuer",
};

// The newline is added after translation, so the message given to gettext does not contain it.
std::string error_line() {
    return std::string(gettext("\t[error in certificate contents]")) + "\n";
}

// One number serves for both the size and the hash: the first value of an RSA key, or the fourth
// of a DSA key. The other values are fetched because the calls need somewhere to put them.
void terse_body(const certlib_cert& cert, std::string& out) {
    ssh_mp_int size_number;
    ssh_mp_int unused1, unused2, unused3;
    if (cert.type == "if-modn")
        ssh_x509_cert_get_rsa_key(*cert.cert, size_number, unused1);
    else if (cert.type == "dl-modp")
        ssh_x509_cert_get_dsa_key(*cert.cert, unused1, unused2, unused3, size_number);
    // A type that matches neither branch leaves size_number as it was constructed. A size of zero
    // ends the body with the unknown-key line, before any hash is made.
    unsigned size = rounded_size(size_number);
    if (size == 0) {
        out += "\tUnknown key type\n";
        return;
    }
    out += "\tKey Size: " + std::to_string(size) + "\n";
    out += "\tPublic key hash: " + dump_public_hash(size_number) + "\n";
}

// Called after a section has been written, so the mark stands below the extension it belongs to.
void critical_line(bool critical, std::string& out) {
    if (critical) out += "\t\t[CRITICAL]\n";
}

// The sections of the extensions the listing decodes, each when present.
void extension_sections(const ssh_x509_certificate& c, std::string& out) {
    // One flag is reused for all the extensions. It describes the extension most recently asked
    // about, so it must be read before the next availability call.
    bool crit = false;
    // The pattern of the sections below: ask whether the extension is present, then decode it,
    // then write. One that is present but does not decode adds neither a heading nor a critical
    // mark.
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_SUBJECT_ALT_NAME, crit)) {
        if (auto names = ssh_x509_cert_get_subject_alternative_names(c)) {
            out += "\t\tSubject Alternative Names:\n" + dump_names(*names);
            critical_line(crit, out);
        }
    }
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_ISSUER_ALT_NAME, crit)) {
        if (auto names = ssh_x509_cert_get_issuer_alternative_names(c)) {
            out += "\t\tIssuer Alternative Names:\n" + dump_names(*names);
            critical_line(crit, out);
        }
    }
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_PRV_KEY_UP, crit)) {
        if (auto period = ssh_x509_cert_get_private_key_usage_period(c)) {
            out += "\tPrivate Key Usage Period:\n";
            // Either end of the period may be absent and is then left out; with neither, the
            // heading stands alone.
            if (period->not_before)
                out += "\t\tNot Valid Before: " + dump_time(*period->not_before) + "\n";
            if (period->not_after)
                out += "\t\tNot Valid After: " + dump_time(*period->not_after) + "\n";
            critical_line(crit, out);
        }
    }
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_KEY_USAGE, crit)) {
        if (auto usage = ssh_x509_cert_get_key_usage(c)) {
            out += "\t\tKey Usage: " + dump_keyusage(*usage) + "\n";
            critical_line(crit, out);
        }
    }
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_BASIC_CNST, crit)) {
        if (auto bc = ssh_x509_cert_get_basic_constraints(c)) {
            out += "\tBasic Constraints:\n";
            // A path length of -1 means that there is none to show. Zero is a real limit and is
            // printed as "PathLength: 0".
            if (bc->path_length != -1)
                out += "\t\tPathLength: " + std::to_string(static_cast<unsigned>(bc->path_length)) +
                       "\n";
            out += std::string("\t\tCA: ") + (bc->ca == 1 ? "TRUE" : "FALSE") + "\n";
            critical_line(crit, out);
        }
    }
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_CRL_DIST_POINTS, crit)) {
        if (auto points = ssh_x509_cert_get_crl_dist_points(c)) {
            out += "\tCRL Distribution Points:\n";
            // A distribution point may carry any mix of these parts, so each is tested by itself;
            // a reasons value of 0 prints no line.
            for (const auto& p : *points) {
                if (p.full_name) out += "\t\tFull Name:\n" + dump_names(*p.full_name);
                if (p.relative_name)
                    out += "\t\tDN Relative To Issuer: " + dump_name(*p.relative_name) + "\n";
                if (p.reasons != 0) out += "\t\tReasons: " + dump_reason(p.reasons) + "\n";
                if (p.crl_issuer) out += "\t\tCRL Issuer:\n" + dump_names(*p.crl_issuer);
            }
            critical_line(crit, out);
        }
    }
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_AUTH_KEY_ID, crit)) {
        if (auto aki = ssh_x509_cert_get_auth_key_id(c)) {
            out += "\t\tAuthority Key ID:\n";
            if (!aki->key_id.empty())
                out += "\t\tKey ID:" + dump_hex(aki->key_id.data(), aki->key_id.size());
            if (aki->auth_cert_issuer)
                out += "\t\tAuthority Certificate Issuer:\n" + dump_names(*aki->auth_cert_issuer);
            // The serial number is shown if it is there and not negative; the key ID and the
            // issuer do not depend on it.
            if (aki->auth_cert_serial && !aki->auth_cert_serial->negative)
                out += "\t\tAuthority Certificate Serial Number: " +
                       dump_number(*aki->auth_cert_serial) + "\n";
            critical_line(crit, out);
        }
    }
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_SUBJECT_KEY_ID, crit)) {
        auto ski = ssh_x509_cert_get_subject_key_id(c);
        // An identifier that decodes to zero bytes is treated like one that does not decode: no
        // heading and no mark.
        if (ski && !ski->empty()) {
            out += "\t\tSubjectKeyID:" + dump_hex(ski->data(), ski->size());
            critical_line(crit, out);
        }
    }
    if (ssh_x509_cert_ext_available(c, SSH_X509_EXT_EXT_KEY_USAGE, crit)) {
        if (auto purposes = ssh_x509_cert_get_ext_key_usage(c)) {
            out += "\t\tExtended Key Usage:\n";
            for (const auto& oid : *purposes) {
                // A purpose found in the OID table is shown as its name with the OID in
                // parentheses, an unknown one as the OID alone.
                if (auto name = ssh_oid_find_by_oid_of_type(oid, SSH_OID_EXT_KEY_USAGE))
                    out += *name + " (" + oid + ")\n";
                else
                    out += "(" + oid + ")\n";
            }
            critical_line(crit, out);
        }
    }
    // The name is tested first, so types without one are not looked up here. The mark goes on the
    // same line because nothing is decoded below it.
    for (int type = 0; type < SSH_X509_EXT_MAX; ++type) {
        if (!other_extension_names[type] || !ssh_x509_cert_ext_available(c, type, crit)) continue;
        out +=
            std::string("\t\t") + other_extension_names[type] + (crit ? " [CRITICAL]" : "") + "\n";
    }
}

// The order of the steps is the order of the listing. An early return leaves out all that would
// follow, so an unreadable key also hides the unique identifiers and the extensions.
void verbose_body(const certlib_cert& cert, std::string& out) {
    const ssh_x509_certificate& c = *cert.cert;
    // A certificate without an issuer name is still listed, while one without a serial number ends
    // the body.
    auto issuer = ssh_x509_cert_get_issuer_name(c);
    if (issuer)
        out += "\tIssuer Name: " + dump_name(*issuer) + "\n";
    else
        out += "\tNo Issuer Name\n";

    auto serial = ssh_x509_cert_get_serial_number(c);
    if (!serial) {
        out += error_line();
        return;
    }
    out += "\tSerialNumber: " + dump_number(*serial) + "\n";

    // The failure is remembered rather than returned at once, so the remaining fields are still
    // listed and the error line comes last. If an early return happens first, its own error line
    // is the one shown.
    bool self_signature_failed = false;
    auto subject = ssh_x509_cert_get_subject_name(c);
    // The certificate's own key can check the signature only if subject and issuer are the same,
    // so one issued by another gets no signature line at all.
    if (subject && issuer && ssh_x509_cert_subject_is_issuer(c)) {
        if (ssh_x509_cert_verify(c)) {
            out += "\tSelf-signature verified successfully\n";
        } else {
            out += "\tSelf-signature VERIFICATION FAILED\n\n";
            self_signature_failed = true;
        }
    }

    out += "\tValidity:\n";
    ssh_ber_time not_before, not_after;
    // The heading is already written at this point, so the error line appears beneath it.
    if (!ssh_x509_cert_get_validity(c, not_before, not_after)) {
        out += error_line();
        return;
    }
    out += "\t\tNot Valid Before: " + dump_time(not_before) + "\n";
    out += "\t\tNot Valid After:  " + dump_time(not_after) + "\n";

    out += "\tPublic Key Info:\n";
    if (!dump_public_key(cert, out)) {
        out += error_line();
        return;
    }

    if (auto uid = ssh_x509_cert_get_subject_unique_identifier(c))
        out += "\tSubject Unique Identifier:\n" + dump_hex(uid->data(), uid->size());
    if (auto uid = ssh_x509_cert_get_issuer_unique_identifier(c))
        out += "\tIssuer Unique Identifier:\n" + dump_hex(uid->data(), uid->size());

    bool any = false, crit = false;
    // The search stops at the first extension present, since it decides only whether the heading
    // is needed. The value left in crit is not used.
    for (int type = 0; type < SSH_X509_EXT_MAX && !any; ++type)
        any = ssh_x509_cert_ext_available(c, type, crit);
    if (any) out += "\tExtensions:\n";
    extension_sections(c, out);

    if (self_signature_failed) out += error_line();
}

}  // namespace

// Needs cert.cert to be set, as it is dereferenced without a test; cert.keys and cert.crl may be
// null and then add no line.
std::string format_cert(bool verbose, const certlib_cert& cert) {
    std::string out;
    out += std::string(gettext("Certificate Slot Name")) + ": " + cert.slot_name + "   " +
           gettext("Type") + ": " + cert.type + "\n";
    if (cert.keys)
        out += std::string("\t(") + gettext("Private key in keyvault slot") + " " +
               cert.keys->slot_name + ")\n";
    if (cert.crl)
        out += std::string("\t(") + gettext("CRL in crlvault slot") + " " + cert.crl->slot_name +
               ")\n";
    if (auto subject = ssh_x509_cert_get_subject_name(*cert.cert))
        out += "\tSubject Name: " + dump_name(*subject) + "\n";
    if (verbose)
        verbose_body(cert, out);
    else
        terse_body(cert, out);
    // The blank line separates one certificate from the next in a longer listing.
    out += "\n";
    return out;
}

// The text is written by its length and not as a format, so a percent sign or a zero byte in a
// name does not disturb it.
int print_cert(const certvault_state& st, const certlib_cert& cert) {
    std::string text = format_cert(st.verbose, cert);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// A null `wanted` lists the whole store. Finding nothing still returns 0; the caller can tell from
// st.matches, which is set here but not cleared.
int print_certs(certvault_state& st, const certlib_certspec* wanted) {
    auto list = [&](const certlib_cert& c) {
        st.matches = true;
        return print_cert(st, c);
    };
    if (wanted)
        certstore_find_cert_spec(wanted, list);
    else
        certstore_iterate_certs(list);
    return 0;
}
