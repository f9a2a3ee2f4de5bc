// Test fixtures for certvault: certificates made by the openssl command, and a store of
// its own for each test, with the program run against it.
#pragma once

#include <string>
#include <vector>

#include "testing/run_program.h"

// The certificates of testing/make-certs.sh, made once per test program: <name>.pem,
// <name>.der and <name>.key for rsa1024, rsa2048 (a CA), dsa, ec, ext and leaf (issued
// by rsa2048), and ca.crl (issued by rsa2048).
class test_certs {
  public:
    static const test_certs& get();
    std::string path(const std::string& file) const { return dir_.path() + "/" + file; }
    std::string read(const std::string& file) const { return testkit::read_file(path(file)); }
    // Output of `openssl ARGS` (run in the certificate directory); empty on failure.
    std::string openssl(const std::vector<std::string>& args) const;

  private:
    test_certs();
    testkit::temp_dir dir_;
};

// A private store and the program run against it.
class test_store {
  public:
    test_store();
    std::string root() const { return dir_.path() + "/ike"; }
    std::string slot(const std::string& name) const { return root() + "/publickeys/" + name; }
    // Runs certvault with `args` and standard input `input`, in the C locale.
    testkit::run_result run(const std::vector<std::string>& args,
                            const std::string& input = "") const;
    // The same with standard output on /dev/full: every byte of it is lost.
    testkit::run_result run_to_full(const std::vector<std::string>& args) const;
    // Adds a file and expects success.
    void add(const std::string& file) const;
    // The names in the certificate directory, sorted.
    std::vector<std::string> slots() const;
    const testkit::temp_dir& dir() const { return dir_; }

  private:
    testkit::temp_dir dir_;
};
