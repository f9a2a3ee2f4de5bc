// certvault's pattern rewriting, PEM scan and value formatters.
#include <gtest/gtest.h>

#include "certvault/certvault.h"
#include "certvault/dump.h"

namespace {

// Checks the helpers behind the commands directly, without a store or a process: the rewriting and
// sorting of patterns, the search for a PEM block, and the text forms of numbers, bit sets, bytes
// and names. Most tests are tables or literal inputs with the exact text expected. Two small
// helpers, pem and number, turn results and inputs into forms that are easy to compare and write.
TEST(PreparePattern, RewritesNumbersAddressesAndMail) {
    // "12abc" counts as a slot because its leading number is 12. "00" does not, being neither
    // exactly "0" nor at least 1, and the dot rules out "1.5". One colon is not enough for an
    // address, two are. A pattern with "=" is left alone whatever else it contains.
    struct row {
        const char* in;
        const char* out;
    } rows[] = {
        {"3", "SLOT=3"},
        {"0", "SLOT=0"},
        {"12abc", "SLOT=12abc"},
        {"00", "00"},
        {"-1", "-1"},
        {"1.5", "1.5"},
        {"10.1.2.3", "IP=10.1.2.3"},
        {"fe80::1", "IP=fe80::1"},
        {"a:b", "a:b"},
        {"a:b:c", "IP=a:b:c"},
        {"joe@example.com", "EMAIL=joe@example.com"},
        {"CN=x", "CN=x"},
        {"foo", "foo"},
        {"SLOT=9", "SLOT=9"},
        {"C=US, O=Example", "C=US, O=Example"},
    };
    for (const auto& r : rows) EXPECT_EQ(prepare_pattern(r.in), r.out) << r.in;
}

TEST(GatherCertspec, SplitsIncludesAndExcludes) {
    // No patterns give no selection at all, which is different from a selection with empty lists.
    EXPECT_FALSE(gather_certspec({}));
    // The "!" is removed before the rewriting, so "!3" becomes SLOT=3 among the excludes. The same
    // pattern may stand in both lists.
    auto wanted = gather_certspec({"3", "!3", "CN=x", "!a@b", "!foo"});
    ASSERT_TRUE(wanted);
    EXPECT_EQ(wanted->includes, (std::vector<std::string>{"SLOT=3", "CN=x"}));
    EXPECT_EQ(wanted->excludes, (std::vector<std::string>{"SLOT=3", "EMAIL=a@b", "foo"}));
}

// Turns the decoded bytes into a string, so that the expected contents can be written as plain
// text.
std::optional<std::string> pem(const std::string& text) {
    auto der = pem_to_ber(text.data(), text.size());
    if (!der) return std::nullopt;
    return std::string(der->begin(), der->end());
}

TEST(PemToBer, DashLinesMarkTheBlock) {
    // "aGVsbG8=" is "hello" in base64, the contents used in nearly all the cases here.
    EXPECT_EQ(pem("-----BEGIN X-----\naGVsbG8=\n-----END X-----\n"), "hello");
    // Two dashes are enough for a marker, and line ends inside the body are skipped, even in the
    // middle of the base64 text.
    EXPECT_EQ(pem("junk\r\n-- a --\r\naGVs\r\nbG8=\r\n-- b --\r\nmore"), "hello");
    // No dash line at all: the whole text.
    EXPECT_EQ(pem("aGVs bG8=\n"), "hello");
    // The words play no part: a lone dash line opens a block that never ends.
    EXPECT_FALSE(pem("aGVsbG8=\n-----END-----\n"));
    // The first block of two.
    EXPECT_EQ(pem("-----A-----\naGVsbG8=\n-----B-----\n-----C-----\nd29ybGQ=\n-----D-----\n"),
              "hello");
    // A second dash run on the marker line opens nothing.
    EXPECT_EQ(pem("--- x --- y ---\naGVsbG8=\n---\n"), "hello");
    EXPECT_FALSE(pem("-----BEGIN X-----\naGVsbG8=\n"));                  // no end
    EXPECT_FALSE(pem("-----BEGIN X-----\n-----END X-----\n"));           // empty block
    EXPECT_FALSE(pem("-----BEGIN X-----\naGVsbG8\n-----END X-----\n"));  // not base64
    // Any dash ends the block.
    EXPECT_EQ(pem("-----BEGIN X-----\naGVs-bG8=\n-----END X-----\n"), "hel");
    EXPECT_FALSE(pem(""));
}

// The bytes are given with the most significant first, and the number is not negative.
ssh_mp_int number(std::vector<unsigned char> bytes) {
    return ssh_mp_int{std::move(bytes), false};
}

TEST(Dump, NumbersAndSizes) {
    EXPECT_EQ(dump_number(number({0x01, 0x00, 0x01})), "010001");
    // Three whole bytes count as 24 bits, though the leading byte uses only one of its eight.
    EXPECT_EQ(rounded_size(number({0x01, 0x00, 0x01})), 24u);
    EXPECT_EQ(dump_number(number({0x12, 0x34})), "1234");
    EXPECT_EQ(dump_number(number({})), "00");
    EXPECT_EQ(rounded_size(number({})), 0u);
    EXPECT_EQ(dump_number(ssh_mp_int{{0xAB}, true}), "-AB");
}

TEST(Dump, KeyUsageAndReasonBits) {
    // The same bits go through both formatters, which name them differently. In 0x10001 both bits
    // are key usages, but neither is a reason, so the second text is a number alone; its five
    // digits show that four is only the minimum width.
    struct row {
        unsigned bits;
        const char* usage;
        const char* reason;
    } rows[] = {
        {0xA0, "DigitalSignature KeyEncipherment", "Unspecified CACompromise"},
        {0x0, "0x0000", "0x0000"},
        {0x180, "DigitalSignature 0x0100", "Unspecified 0x0100"},
        {0x10001, "EncipherOnly DecipherOnly", "0x10001"},
        {0xFF,
         "DigitalSignature NonRepudiation KeyEncipherment DataEncipherment KeyAgreement "
         "KeyCertSign CRLSign EncipherOnly",
         "Unspecified KeyCompromise CACompromise AffiliationChanged Superseded "
         "CessationOfOperation CertificateHold 0x0001"},
        {0x8000, "0x8000", "0x8000"},
    };
    for (const auto& r : rows) {
        // On a failure the bits are printed in hexadecimal, as in the table.
        EXPECT_EQ(dump_keyusage(r.bits), r.usage) << std::hex << r.bits;
        EXPECT_EQ(dump_reason(r.bits), r.reason) << std::hex << r.bits;
    }
}

TEST(Dump, HexLinesHoldTwentyBytes) {
    // 45 bytes make two full lines and one of 5.
    std::vector<unsigned char> b(45);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(dump_hex(b.data(), b.size()),
              "\t\t00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13\n"
              "\t\t14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27\n"
              "\t\t28 29 2A 2B 2C\n");
    // Exactly one full line: no second line may be started.
    EXPECT_EQ(dump_hex(b.data(), 20),
              "\t\t00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13\n");
    // No bytes still give the indentation and the newline.
    EXPECT_EQ(dump_hex(b.data(), 0), "\t\t\n");
}

TEST(Dump, NamesByKindAndTheLengthLimit) {
    // The kinds are mixed and the two DNS names are not in alphabetical order, so the expected
    // text shows both the grouping by kind and the list order within a kind. The OTHER entry
    // leaves no trace, and the 3-byte address shows only its size.
    ssh_x509_name_list names = {
        {ssh_x509_name::DNS, "b.example", {}},
        {ssh_x509_name::IP, "", {10, 1, 2, 3}},
        {ssh_x509_name::OTHER, "", {}},
        {ssh_x509_name::DN, "CN=x", {}},
        {ssh_x509_name::IP, "", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {ssh_x509_name::IP, "", {1, 2, 3}},
        {ssh_x509_name::EMAIL, "a@b", {}},
        {ssh_x509_name::URI, "http://u/", {}},
        {ssh_x509_name::RID, "1.2.3", {}},
        {ssh_x509_name::DNS, "a.example", {}},
    };
    EXPECT_EQ(dump_names(names),
              "\t\t\tIP = 10.1.2.3\n\t\t\tIP = fe80::1\n\t\t\tIP = [3 bytes]\n"
              "\t\t\tDNS = b.example\n\t\t\tDNS = a.example\n\t\t\tURI = #Ihttp://u/#i\n"
              "\t\t\temail = a@b\n\t\t\tRID = 1.2.3\n\t\t\tDN = <CN=x>\n");
    // With only an unsupported kind in the list, the replacement line appears.
    EXPECT_EQ(dump_names({{ssh_x509_name::OTHER, "", {}}}),
              "\t\t\tNo supported name types detected.\n");
    // With its brackets the name has 602 characters; the cut at 511 keeps "<" and 510 of them, and
    // the ">" is lost.
    std::string long_name(600, 'x');
    EXPECT_EQ(dump_name(long_name), "<" + std::string(510, 'x'));
    EXPECT_EQ(dump_name("CN=x"), "<CN=x>");
}

}  // namespace
