// certvault end to end: the commands, their messages and statuses, over a private store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "certvault/testing/test_certs.h"

namespace {

// Runs the certvault commands and checks what each leaves behind: standard output, standard error,
// exit status and the slot files. The certificates come from one shared set, read through certs(),
// but each test makes a store or directory of its own, so slot numbers start again at 0. Inside a
// test the steps run in order on the same store, so an added or removed certificate changes the
// slot numbers that later lines expect. Tests that need root or a system tool skip themselves when
// it is not there.
const test_certs& certs() {
    return test_certs::get();
}

// Compared whole with standard error, so every tab and blank line counts.
const std::string usage_text =
    "Usage:\n\tcertvault -l [-v] [pattern]\n\t List Certificates\n\n"
    "\tcertvault -a [-f output_format] certname\n\t Add certificate to database.\n\n"
    "\tcertvault -e [-f output_format] pattern\n\t Extract certificate from database.\n\n"
    "\tcertvault -r [pattern]\n\t Remove certificate from database.\n\n"
    "\tcertvault -h\n\t This help page\n\n";

TEST(CertvaultCommandLine, UsageAndCommandSelection) {
    // No row adds a certificate, so the store stays empty throughout. That is why a plain -l
    // prints nothing and succeeds, while -e and -r with a pattern find nothing and fail.
    test_store store;
    struct row {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } rows[] = {
        {{}, "", usage_text, 1},
        {{"-h"}, "", usage_text, 1},
        {{"-?"}, "", usage_text, 1},
        {{"-x", "-l"}, "", usage_text, 1},
        {{"-v"}, "", "", 0},
        {{"-r"}, "", "certvault: missing pattern for remove\n", 1},
        {{"-e"}, "", "certvault: missing pattern for extract\n", 1},
        {{"-e", "-r", "-l"}, "", "certvault: missing pattern for remove\n", 1},
        {{"-l"}, "", "", 0},
        {{"-e", "7"}, "", "certvault: no certificate found\n", 1},
        {{"-r", "7"}, "", "certvault: no certificates found\n", 1},
    };
    // The joined arguments name the failing row, since several rows share the same expected
    // output.
    for (const auto& r : rows) {
        auto got = store.run(r.args);
        std::string line;
        for (const auto& a : r.args) line += a + " ";
        EXPECT_EQ(got.out, r.out) << line;
        EXPECT_EQ(got.err, r.err) << line;
        EXPECT_EQ(got.status, r.status) << line;
    }
}

TEST(CertvaultCommandLine, LostOutputIsAWriteErrorAndAFailure) {
    // Standard output has no room here. Listing and adding report the general write error, while
    // extraction reports its own failure; each case must still end with status 1.
    test_store store;
    store.add(certs().path("rsa1024.der"));
    const std::string write_error = "certvault: write error: No space left on device\n";
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"-l"}, write_error},
        {{"-l", "-v", "0"}, write_error},
        {{"-a", "-g", "-i", certs().path("dsa.der")}, write_error},
        {{"-e", "0"}, "Failure to extract PEM format.\n"},
        {{"-e", "-f", "ber", "0"}, "Failure to extract BER format.\n"},
    };
    // The rows run in order: the third one adds dsa.der in slot 1, and the later pattern "0" still
    // selects only the first certificate.
    for (const auto& r : rows) {
        auto got = store.run_to_full(r.args);
        EXPECT_EQ(got.err, r.err) << r.args[0];
        EXPECT_EQ(got.status, 1) << r.args[0];
    }
    // The certificate was stored all the same: only the subject line was lost.
    EXPECT_EQ(store.slots(), (std::vector<std::string>{"0", "1"}));
}

TEST(CertvaultAdd, TwiceMakesTwoSlotsAndTheNextFreeNumberFollows) {
    test_store store;
    store.add(certs().path("rsa1024.der"));
    store.add(certs().path("rsa1024.der"));
    // An identical certificate is not merged with the stored one; it gets a slot of its own.
    EXPECT_EQ(store.slots(), (std::vector<std::string>{"0", "1"}));
    store.add(certs().path("dsa.pem"));
    EXPECT_EQ(store.slots(), (std::vector<std::string>{"0", "1", "2"}));
    // The PEM input is stored as its DER contents, mode 0600.
    EXPECT_EQ(testkit::read_file(store.slot("2")), certs().read("dsa.der"));
    struct stat st;
    ASSERT_EQ(::stat(store.slot("2").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so any extra
    // bit fails the check.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Creation tries 0, 1, 2 ... and takes the first free name.
    ASSERT_EQ(::unlink(store.slot("1").c_str()), 0);
    // Slots 0 and 2 are taken and 1 is free again, so the new certificate fills the gap and does
    // not become slot 3.
    store.add(certs().path("ec.der"));
    EXPECT_EQ(testkit::read_file(store.slot("1")), certs().read("ec.der"));
}

TEST(CertvaultAdd, StandardInputSubjectAndDiagnostics) {
    test_store store;
    // Without -i the certificate is read from standard input, which is the second argument of run.
    auto r = store.run({"-a", "-g", "-d"}, certs().read("rsa2048.pem"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "SUBJECT=C=US, O=Example, OU=Two, CN=rsa2048\n");
    // The order of the two messages shows that the binary reading is tried before PEM.
    EXPECT_EQ(r.err, "Not BER format.\nPEM format detected.\n");
    // Without -g no subject is printed, and the -d message goes to standard error, so standard
    // output stays empty.
    r = store.run({"-a", "-d"}, certs().read("rsa2048.der"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "This is a Certificate.\n");
    EXPECT_EQ(store.slots(), (std::vector<std::string>{"0", "1"}));
}

TEST(CertvaultAdd, PemArmorWordsDoNotMatterOnlyTheDashLines) {
    test_store store;
    std::string pem = certs().read("leaf.pem");
    // Cuts out the base64 lines alone: from after the first line break up to the END marker.
    std::string body = pem.substr(pem.find('\n') + 1);
    body = body.substr(0, body.find("-----END"));
    // The new opening line has three dashes and the closing one five, and both end in CRLF while
    // the body keeps its own line ends. The text before the block holds no dash, as a dash there
    // could be taken for the marker.
    std::string odd = "Some text before\r\n--- any words here ---\r\n" + body +
                      "-----FINISH WHATEVER-----\r\ntrailing text\n";
    auto r = store.run({"-a"}, odd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(store.slot("0")), certs().read("leaf.der"));
}

TEST(CertvaultAdd, BadInputIsRejectedAndNothingIsStored) {
    // One store serves all the bad inputs, so the check for no slots at the end covers every one
    // of them.
    test_store store;
    std::string der = certs().read("rsa1024.der");
    std::string pem = certs().read("rsa1024.pem");
    // Ten bytes too few and one byte too many are both refused: the encoding must fill the input
    // exactly. An END line is needed too, even when the base64 before it is complete.
    struct row {
        const char* what;
        std::string input;
    } rows[] = {
        {"garbage", "this is no certificate at all\n"},
        {"truncated DER", der.substr(0, der.size() - 10)},
        {"DER with trailing bytes", der + "x"},
        {"BEGIN line without END line", pem.substr(0, pem.find("-----END"))},
        {"empty", ""},
        {"PEM with a broken body",
         "-----BEGIN CERTIFICATE-----\nMIIB!!!!\n-----END CERTIFICATE-----\n"},
    };
    for (const auto& r : rows) {
        auto got = store.run({"-a"}, r.input);
        EXPECT_EQ(got.status, 1) << r.what;
        EXPECT_EQ(got.out, "") << r.what;
        EXPECT_EQ(got.err, "Unknown format given.\n") << r.what;
    }
    // An input file that cannot be read is reported by its path and the system's reason, without
    // the "certvault: " prefix that store errors carry.
    auto got = store.run({"-a", "-i", store.dir().path() + "/missing.der"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, store.dir().path() + "/missing.der: No such file or directory\n");
    got = store.run({"-a", "-i", store.dir().path()});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, store.dir().path() + ": Is a directory\n");
    // Checked last, after the file errors as well as the bad contents.
    EXPECT_TRUE(store.slots().empty());
}

TEST(CertvaultAdd, AStoreThatCannotBeWrittenIsAFailure) {
    test_store store;
    // The store's root is the "ike" directory below the test's own directory. It has to exist
    // before a plain file can take the place of publickeys inside it.
    ASSERT_EQ(::mkdir(store.root().c_str(), 0700), 0);
    store.dir().write("ike/publickeys", "a file where the directory belongs\n");
    auto r = store.run({"-a", "-i", certs().path("rsa1024.der")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The two searches leave open which file name stands between the directory and the reason.
    EXPECT_NE(r.err.find("certvault: " + store.root() + "/publickeys/"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(": Not a directory\n"), std::string::npos) << r.err;
}

TEST(CertvaultAdd, AFullDiskLeavesNoSlotBehind) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    test_store store;
    // A small file system of its own, filled up, holds the store.
    std::string script =
        "set -e; mount -t tmpfs -o size=64k tmpfs \"$1\"; mkdir -p \"$1/ike/publickeys\"; "
        "cp \"$3\" \"$1/ike/publickeys/0\"; "
        "dd if=/dev/zero of=\"$1/fill\" bs=1k count=1000 2>/dev/null || true; "
        "set +e; IKE_CERTSTORE=\"$1/ike\" \"$2\" -a -i \"$3\"; echo \"status $?\"; "
        "ls -a \"$1/ike/publickeys\"";
    // The script makes the store and copies slot 0 before dd uses up the space, as neither would
    // fit afterwards. Running out of space makes dd fail, hence "|| true" under "set -e"; "set +e"
    // then lets the script report the status of a failing certvault and list the directory.
    testkit::run_options o;
    // The private mount namespace keeps the tmpfs out of the rest of the system, and it goes away
    // with the last process. The "sh" after the script becomes $0, so the store directory is $1,
    // the program $2 and the certificate $3.
    o.args = {"-m",
              "--propagation",
              "private",
              "sh",
              "-c",
              script,
              "sh",
              store.dir().path(),
              testkit::bin_path("certvault"),
              certs().path("rsa2048.der")};
    o.env = {{"LC_ALL", "C"}};
    auto r = testkit::run("/usr/bin/unshare", o);
    // A failure without output means that the setup stopped before the "status" line, so
    // certvault's result is unknown and the test is skipped.
    if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "no mount namespace here: " << r.err;
    // The -a option of ls shows hidden names too, so a leftover temporary file would fail this as
    // surely as a slot 1.
    EXPECT_EQ(r.out, "status 1\n.\n..\n0\n");
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(CertvaultExtract, PemAndBerGiveBackTheStoredBytes) {
    test_store store;
    store.add(certs().path("rsa1024.pem"));
    store.add(certs().path("leaf.der"));
    auto r = store.run({"-e", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A search from the end limited to position 0 succeeds only if the text starts with the
    // marker.
    ASSERT_EQ(r.out.rfind("-----BEGIN X509 CERTIFICATE-----\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n-----END X509 CERTIFICATE-----\n"), std::string::npos);
    // The PEM text reads back as the same certificate, through the openssl command.
    std::string pem_file = store.dir().write("out.pem", r.out);
    std::string as_der = store.dir().path() + "/back.der";
    testkit::run_options o;
    o.args = {"x509", "-in", pem_file, "-outform", "DER", "-out", as_der};
    ASSERT_EQ(testkit::run("/usr/bin/openssl", o).status, 0);
    EXPECT_EQ(testkit::read_file(as_der), certs().read("leaf.der"));
    // Adding the extracted text stores the same bytes again.
    auto again = store.run({"-a"}, r.out);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(testkit::read_file(store.slot("2")), certs().read("leaf.der"));

    // The -d message goes to standard error, so standard output holds exactly the certificate's
    // bytes.
    r = store.run({"-e", "-f", "ber", "-d", "CN=rsa1024"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, certs().read("rsa1024.der"));
    EXPECT_EQ(r.err, "Wrote in BER format.\n");

    // Of several matches, the first is written.
    r = store.run({"-e", "-f", "ber", "O=Example"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, certs().read("rsa1024.der"));

    // With -o the bytes go to the file and standard output stays empty.
    std::string file = store.dir().path() + "/x.ber";
    r = store.run({"-e", "-f", "ber", "-o", file, "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testkit::read_file(file), certs().read("rsa1024.der"));

    // An unknown format writes no certificate, only the message. The certificate still counts as
    // found, so the status is 0.
    r = store.run({"-e", "-f", "xml", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid Format.\n");

    // The parent directories do not exist, so the file cannot be created. Without -f the format is
    // PEM, which the message names.
    r = store.run({"-e", "-o", store.dir().path() + "/no/such/dir", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failure to extract PEM format.\n");
}

TEST(CertvaultRemove, IncludeAndExcludePatterns) {
    test_store store;
    // The order fixes the slots: rsa1024 is 0, rsa2048 is 1, dsa is 2, leaf is 3 and ext is 4.
    for (const char* c : {"rsa1024.der", "rsa2048.der", "dsa.der", "leaf.der", "ext.der"})
        store.add(certs().path(c));
    // Everything of O=Example except slot 1 and the DSA certificate, which is in FI.
    auto r = store.run({"-r", "O=Example", "!1", "!C=FI"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The excludes win over the include: slots 0, 3 and 4 go, "!1" keeps slot 1 and "!C=FI" keeps
    // slot 2.
    EXPECT_EQ(store.slots(), (std::vector<std::string>{"1", "2"}));
    // Slot 1 is the only C=US certificate left and it is excluded, so nothing is selected, which
    // is a failure.
    r = store.run({"-r", "C=US", "!SLOT=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "certvault: no certificates found\n");
    r = store.run({"-r", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(store.slots(), (std::vector<std::string>{"1"}));
}

TEST(CertvaultRemove, RelativeStoreSetting) {
    test_store store;
    store.add(certs().path("rsa1024.der"));
    testkit::run_options o;
    o.args = {"-r", "0"};
    // The relative setting "ike" is resolved against the working directory, so the program has to
    // start in the directory that holds the store.
    o.cwd = store.dir().path();
    o.env = {{"IKE_CERTSTORE", "ike"}};
    auto r = testkit::run(testkit::bin_path("certvault"), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(store.slots().empty());
}

TEST(CertvaultRemove, MissingDirectory) {
    test_store store;
    store.add(certs().path("rsa1024.der"));
    std::string dir = store.root() + "/publickeys";
    // A dangling link replaces the directory: the name is still there, but opening it gives "No
    // such file or directory".
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent-dir", dir.c_str()), 0);
    auto r = store.run({"-r", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "certvault: " + dir + "/: No such file or directory\n");
}

TEST(CertvaultList, AStoreThatCannotBeReadIsAFailureNotAnEmptyList) {
    test_store store;
    store.add(certs().path("rsa1024.der"));
    std::string dir = store.root() + "/publickeys";
    // Root reads anything: the commands run as nobody, who may pass the directories above
    // the store's but not read its certificate directory.
    bool as_root = ::geteuid() == 0;
    if (as_root) {
        // The directories above must let nobody pass, or the error would come from one of them;
        // mode 0700 on the root-owned directory then refuses nobody.
        ASSERT_EQ(::chmod(store.dir().path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(store.root().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    } else {
        // An ordinary user owns the directory, so mode 0 is needed to take away the owner's access
        // as well.
        ASSERT_EQ(::chmod(dir.c_str(), 0), 0);
    }
    // Listing, extracting and removing must all give the same single message, and -d must add
    // nothing to it.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-l"}, {"-l", "-d"}, {"-lv", "CN=rsa1024"}, {"-e", "0"}, {"-r", "0"}}) {
        testkit::run_options o;
        o.env = {{"IKE_CERTSTORE", store.root()}, {"LC_ALL", "C"}};
        std::string program = testkit::bin_path("certvault");
        o.args = args;
        if (as_root) {
            // setpriv changes the user and group and drops the extra groups before it starts the
            // program, whose own arguments follow its path.
            o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
            o.args.insert(o.args.end(), args.begin(), args.end());
            program = "/usr/bin/setpriv";
        }
        auto r = testkit::run(program, o);
        if (r.exec_failed) GTEST_SKIP() << "setpriv is not available";
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "certvault: " + dir + "/: Permission denied\n") << args[0];
        EXPECT_EQ(r.status, 1) << args[0];
    }
    ::chmod(dir.c_str(), 0700);
    // The directory must be readable again by now, or a run without root could not list the slots.
    EXPECT_EQ(store.slots(), std::vector<std::string>{"0"}) << "nothing was removed";
}

TEST(CertvaultAdd, AFreshSystemGetsItsDirectories) {
    // A bare temporary directory is used so that no part of the store's path exists beforehand.
    testkit::temp_dir top;
    std::string root = top.path() + "/etc/inet/ike";
    testkit::run_options o;
    o.env = {{"IKE_CERTSTORE", root}, {"LC_ALL", "C"}};
    o.args = {"-a", "-i", certs().path("rsa1024.der")};
    auto r = testkit::run(testkit::bin_path("certvault"), o);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testkit::read_file(root + "/publickeys/0"), certs().read("rsa1024.der"));
    // The levels above the store are created as well, and each gets mode 0700, not only the
    // certificate directory.
    for (const std::string& d :
         {top.path() + "/etc", top.path() + "/etc/inet", root, root + "/publickeys"}) {
        struct stat st {};
        ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
}

TEST(CertvaultList, PemSlotFilesAreReadToo) {
    test_store store;
    store.add(certs().path("rsa1024.der"));
    // Written straight into the slot, because adding the file would convert it to DER first.
    store.dir().write("ike/publickeys/1", certs().read("leaf.pem"));
    auto r = store.run({"-l", "CN=leaf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Certificate Slot Name: 1   Type: if-modn\n", 0), 0u) << r.out;
    r = store.run({"-e", "-f", "ber", "1"});
    // The slot file holds PEM, yet the extracted bytes are DER: the contents are decoded when the
    // slot is read.
    EXPECT_EQ(r.out, certs().read("leaf.der"));
}

TEST(CertvaultList, ForeignFilesAreSkippedAndReportedWithDiagnostics) {
    test_store store;
    store.add(certs().path("rsa1024.der"));
    // Three kinds of foreign file: a name that is no slot number, a slot number without a
    // certificate in it, and a hidden name.
    store.dir().write("ike/publickeys/README", "not a certificate\n");
    store.dir().write("ike/publickeys/1", "garbage in a slot\n");
    store.dir().write("ike/publickeys/.new.abcdef", "half written");
    auto r = store.run({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Slot Name: 1"), std::string::npos);
    EXPECT_NE(r.out.find("Certificate Slot Name: 0   Type: if-modn\n"), std::string::npos);
    r = store.run({"-l", "-d"});
    // The diagnostics must name the first two; nothing is required here about the hidden file.
    EXPECT_NE(r.err.find("publickeys/README: not a certificate slot\n"), std::string::npos);
    EXPECT_NE(r.err.find("publickeys/1: not a certificate slot\n"), std::string::npos);
    // Adding goes past the foreign slot and leaves it as it is.
    store.add(certs().path("dsa.der"));
    // Slot 1 counts as taken by its name alone, whatever it holds, so the new certificate goes to
    // 2.
    EXPECT_EQ(testkit::read_file(store.slot("2")), certs().read("dsa.der"));
    EXPECT_EQ(testkit::read_file(store.slot("1")), "garbage in a slot\n");
}

}  // namespace
