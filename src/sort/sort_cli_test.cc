// sort end to end: options, operands, keys, check mode and messages, as one table of
// (arguments, files, standard input) -> (output, messages, status). Every case that a
// fresh directory in the C locale can hold goes here; runs that need limits, signals,
// other locales or a peer have files of their own.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sort/testing/sort_case_table.h"
#include "testing/run_program.h"

namespace {

using sort_tables::name_of;
using sort_tables::run_case;
using sort_tables::usage_text;
using cli_case = sort_tables::table_case;

// Carries nothing but the row under test. The plain TEST cases further down share the suite name
// SortCli, but they don't derive from this class: the rows register under CommandLine/SortCli, so
// the two groups stay apart and can be filtered separately.
class SortCli : public testing::TestWithParam<cli_case> {};

// The whole judgement of a row is left to expect_case, so a new case needs a row in the table and
// no code here.
TEST_P(SortCli, Runs) {
    sort_tables::expect_case(GetParam());
}

// Ends in a space because a case appends the input's name and a newline: nl_warning + "a\n" is the
// whole message for file a. Standard input goes by the name STDIN.
const std::string nl_warning = "sort: missing NEWLINE added at end of input file ";

// A row reads: name, arguments, standard input, files, output, messages, status. Names must
// differ, as gtest builds the test names from them. Text with NUL bytes needs an explicit length
// (14 in NulBytes), or the string would end at the first NUL. In StandardInputLast the operands
// are a, -, b, yet the warnings come as a, b, STDIN: standard input is read after the files. The
// merge rows pin a limit to the byte: from standard input 16382 characters and a newline pass, one
// more fails, while a mapped file takes 40000.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, SortCli,
    testing::Values(
        cli_case{"Plain", {}, "b\na\nc\nb\n", {}, "a\nb\nb\nc\n", "", 0},
        cli_case{"OptionAfterOperand", {"f", "-r"}, "", {{"f", "a\nc\nb\n"}}, "c\nb\na\n", "", 0},
        cli_case{"DoubleDashMakesFile", {"--", "-r"}, "", {{"-r", "z\ny\n"}}, "y\nz\n", "", 0},
        cli_case{"DoubleDashDash", {"--", "-"}, "q\np\n", {}, "p\nq\n", "", 0},
        cli_case{"StandardInputLast",
                 {"a", "-", "b"},
                 "z",
                 {{"a", "x"}, {"b", "y"}},
                 "x\ny\nz\n",
                 nl_warning + "a\n" + nl_warning + "b\n" + nl_warning + "STDIN\n",
                 0},
        cli_case{"YWithNumber", {"-y", "100", "f"}, "", {{"f", "2\n1\n"}}, "1\n2\n", "", 0},
        cli_case{"YAlone", {"-y", "f"}, "", {{"f", "2\n1\n"}}, "1\n2\n", "", 0},
        cli_case{"YAttached", {"-y100", "f"}, "", {{"f", "2\n1\n"}}, "1\n2\n", "", 0},
        cli_case{"YInGroupIsUnknown",
                 {"-cy", "f"},
                 "",
                 {{"f", "1\n"}},
                 "",
                 "sort: illegal option -- y\n" + usage_text,
                 2},
        cli_case{"DigitOptionIsUsage", {"-2", "f"}, "", {{"f", "1\n"}}, "", usage_text, 2},
        cli_case{"MissingArgument",
                 {"-o"},
                 "",
                 {},
                 "",
                 "sort: option requires an argument -- o\n" + usage_text,
                 2},
        cli_case{"ObsoleteKey",
                 {"+1", "-2", "f"},
                 "",
                 {{"f", "x b 2\ny a 9\n"}},
                 "y a 9\nx b 2\n",
                 "",
                 0},
        cli_case{"ObsoleteStartOnly",
                 {"+1", "f"},
                 "",
                 {{"f", "x b 2\ny b 1\n"}},
                 "y b 1\nx b 2\n",
                 "",
                 0},
        cli_case{"ObsoleteCharacterOffset",
                 {"+0.2", "f"},
                 "",
                 {{"f", "xxb\nyya\n"}},
                 "yya\nxxb\n",
                 "",
                 0},
        cli_case{"ObsoleteWithModifierOption",
                 {"+1", "-n", "-2", "f"},
                 "",
                 {{"f", "a 10\nb 9\n"}},
                 "b 9\na 10\n",
                 "",
                 0},
        cli_case{"PlusFileName", {"+1..2"}, "", {{"+1..2", "2\n1\n"}}, "1\n2\n", "", 0},
        cli_case{"PlusBadModifier", {"+1x"}, "", {}, "", usage_text, 2},
        cli_case{
            "KeyThenMonthStaysText", {"-k2", "-M"}, "x feb\ny jan\n", {}, "x feb\ny jan\n", "", 0},
        cli_case{"MonthThenKey", {"-M", "-k2"}, "x feb\ny jan\n", {}, "y jan\nx feb\n", "", 0},
        cli_case{"KeyThenNumeric", {"-k2", "-n"}, "x 10\ny 9\n", {}, "y 9\nx 10\n", "", 0},
        cli_case{"BlankOptionWithoutKeys", {"-b"}, " b\na\n", {}, " b\na\n", "", 0},
        cli_case{
            "EmptySeparatorIsNone", {"-t", "", "-k2,2"}, "a 2\nb 1\n", {}, "b 1\na 2\n", "", 0},
        cli_case{
            "SeparatorFields", {"-t:", "-k2,2"}, "a:c\nb::x\nc\n", {}, "b::x\nc\na:c\n", "", 0},
        cli_case{
            "TrailingSeparatorNotInField", {"-t:", "-k1,1"}, "b:a\nb:\n", {}, "b:\nb:a\n", "", 0},
        cli_case{"KeyWithBlanks", {"-k2,2"}, "a  b\nc z\n", {}, "a  b\nc z\n", "", 0},
        cli_case{"KeyWithoutBlanks", {"-k2b,2"}, "a  z\nc b\n", {}, "c b\na  z\n", "", 0},
        cli_case{
            "KeyCharacterRange", {"-k1.2,1.3"}, "xcb\nyab\nzaa\n", {}, "zaa\nyab\nxcb\n", "", 0},
        cli_case{"KeyZeroIsFirst", {"-k0"}, "b\na\n", {}, "a\nb\n", "", 0},
        cli_case{"EmptyRangeDropped", {"-k3,2", "-r"}, "a\nb\n", {}, "b\na\n", "", 0},
        cli_case{"NegativeNumbers",
                 {"-n"},
                 "-12.5\n-12.50\n -0012.50\n-13\n-1\n",
                 {},
                 "-13\n -0012.50\n-12.50\n-12.5\n-1\n",
                 "",
                 0},
        cli_case{"Zeros",
                 {"-n"},
                 "1\n0.000\n-0\n\n+5\n0\n-1\n",
                 {},
                 "-1\n\n+5\n-0\n0\n0.000\n1\n",
                 "",
                 0},
        cli_case{
            "TrailingZeroCounts", {"-n"}, "1.50\n1.5\n2\n10\n", {}, "1.5\n1.50\n2\n10\n", "", 0},
        cli_case{
            "Months", {"-M"}, "jan\nxyz\n feb\nJanuary\n", {}, "xyz\nJanuary\njan\n feb\n", "", 0},
        cli_case{"FoldAndDictionary", {"-df"}, "b-x\nA\n.a\nB\n", {}, ".a\nA\nB\nb-x\n", "", 0},
        cli_case{"IgnoreNonPrinting", {"-i"}, "\001b\na\n", {}, "a\n\001b\n", "", 0},
        cli_case{"ReverseKeyThenReverseLine",
                 {"-k1,1", "-r"},
                 "a 1\nb 0\na 2\n",
                 {},
                 "b 0\na 2\na 1\n",
                 "",
                 0},
        cli_case{"Unique", {"-u"}, "a\nb\na\nb\n", {}, "a\nb\n", "", 0},
        cli_case{
            "UniqueKeepsSmallestLine", {"-u", "-k1,1"}, "a 2\nb 1\na 1\n", {}, "a 1\nb 1\n", "", 0},
        cli_case{"NulBytes",
                 {},
                 std::string("b\0x\na\0z\na\0y\na\n", 14),
                 {},
                 std::string("a\na\0y\na\0z\nb\0x\n", 14),
                 "",
                 0},
        cli_case{"MissingNewline", {}, "b\na", {}, "a\nb\n", nl_warning + "STDIN\n", 0},
        cli_case{"EmptyFile", {"e"}, "", {{"e", ""}}, "", "", 0},
        cli_case{"MergeSorted",
                 {"-m", "a", "b", "c"},
                 "",
                 {{"a", "1\n4\n"}, {"b", "2\n5\n"}, {"c", "3\n6\n"}},
                 "1\n2\n3\n4\n5\n6\n",
                 "",
                 0},
        cli_case{"MergeWithEmpty",
                 {"-m", "a", "e", "b"},
                 "",
                 {{"a", "1\n"}, {"e", ""}, {"b", "0\n"}},
                 "0\n1\n",
                 "",
                 0},
        cli_case{"MergeTwoUnique",
                 {"-mu", "a", "b"},
                 "",
                 {{"a", "1\n2\n"}, {"b", "2\n3\n"}},
                 "1\n2\n3\n",
                 "",
                 0},
        cli_case{"MergeStandardInputLongLine",
                 {"-m", "-"},
                 std::string(16383, 'x') + "\n",
                 {},
                 "",
                 "sort: insufficient memory; use -S option to increase allocation\n",
                 2},
        cli_case{"MergeStandardInputLongestLine",
                 {"-m", "-"},
                 std::string(16382, 'x') + "\n",
                 {},
                 std::string(16382, 'x') + "\n",
                 "",
                 0},
        cli_case{"LineLongerThanTheInputBuffer",
                 {"-S", "64k"},
                 std::string(30000, 'q') + "\n",
                 {},
                 "",
                 "sort: insufficient memory; use -S option to increase allocation\n",
                 2},
        cli_case{"LinesFitAfterCompaction",
                 {"-S", "64k"},
                 std::string(9000, 'c') + "\n" + std::string(9000, 'b') + "\n" +
                     std::string(9000, 'a') + "\n",
                 {},
                 std::string(9000, 'a') + "\n" + std::string(9000, 'b') + "\n" +
                     std::string(9000, 'c') + "\n",
                 "",
                 0},
        cli_case{"MergeMappedLongLine",
                 {"-m", "f"},
                 "",
                 {{"f", std::string(40000, 'y') + "\n"}},
                 std::string(40000, 'y') + "\n",
                 "",
                 0},
        cli_case{"CheckEmpty", {"-c"}, "", {}, "", "", 0},
        cli_case{"CheckInOrder", {"-c"}, "a\nb\nb\n", {}, "", "", 0},
        cli_case{"CheckUnique", {"-cu"}, "a\nb\nb\n", {}, "", "sort: non-unique: b\n", 1},
        cli_case{"CheckDisorder", {"-c"}, "b\na\n", {}, "", "sort: disorder: a\n", 1},
        cli_case{"CheckReverse", {"-c", "-r"}, "b\na\n", {}, "", "", 0},
        cli_case{"CheckNumeric", {"-c", "-n"}, "10\n9\n", {}, "", "sort: disorder: 9\n", 1},
        cli_case{
            "CheckMappedFile", {"-c", "f"}, "", {{"f", "a\nc\nb\n"}}, "", "sort: disorder: b\n", 1},
        cli_case{"CheckTwoFiles",
                 {"-c", "a", "b"},
                 "",
                 {{"a", "1\n"}, {"b", "2\n"}},
                 "",
                 "sort: check option (-c) only for use with a single file\n",
                 2},
        cli_case{"CheckFileAndStandardInput",
                 {"-c", "a", "-"},
                 "",
                 {{"a", "1\n"}},
                 "",
                 "sort: check option (-c) only for use with a single file\n",
                 2},
        cli_case{"MissingInput",
                 {"nosuch"},
                 "",
                 {},
                 "",
                 "sort: can't stat nosuch: No such file or directory\n",
                 2},
        cli_case{"DirectoryInput", {"."}, "", {}, "", "sort: can't read .: Is a directory\n", 2},
        cli_case{"OutputCannotBeCreated",
                 {"-o", "no/such/out"},
                 "a\n",
                 {},
                 "",
                 "sort: can't open no/such/out: No such file or directory\n",
                 2},
        cli_case{"OffsetPastTheFieldIsEmpty",
                 {"-k", "2.18446744073709551617"},
                 "b x1\na x2\n",
                 {},
                 "a x2\nb x1\n",
                 "",
                 0},
        cli_case{"BadKey", {"-k", "1x"}, "", {}, "", usage_text, 2},
        cli_case{"BadKeyNumber", {"-k", "1.2.3"}, "", {}, "", usage_text, 2},
        cli_case{
            "MemorySizeIgnoredWhenBad", {"-S", "x", "-S", "120%"}, "2\n1\n", {}, "1\n2\n", "", 0},
        cli_case{"RecordSizeIgnored", {"-z", "10"}, "2\n1\n", {}, "1\n2\n", "", 0},
        // Option forms, key inheritance, kept lines and messages.
        // -b without keys keeps only the end-blank bit: leading blanks still count.
        cli_case{"BlankWithoutKeys", {"-b"}, " b\na\n", {}, " b\na\n", "", 0},
        // -b reaches keys defined after it only.
        cli_case{"BlankBeforeKey", {"-b", "-k2"}, "x  b\nx a\n", {}, "x a\nx  b\n", "", 0},
        cli_case{"BlankAfterKey", {"-k2", "-b"}, "x  b\nx a\n", {}, "x  b\nx a\n", "", 0},
        cli_case{"MonthAfterKey", {"-k2", "-M"}, "x feb\ny jan\n", {}, "x feb\ny jan\n", "", 0},
        cli_case{"MonthBeforeKey", {"-M", "-k2"}, "x feb\ny jan\n", {}, "y jan\nx feb\n", "", 0},
        cli_case{"NumericAfterKey", {"-k2", "-n"}, "x 10\ny 9\n", {}, "y 9\nx 10\n", "", 0},
        // A dropped key leaves the default key, which still takes -n.
        cli_case{"DroppedKeyNumeric", {"-k3,2", "-n"}, "10\n9\n", {}, "9\n10\n", "", 0},
        // Ties of a reversed global key are ordered by the reversed whole line; a key's own
        // r reverses only the key.
        cli_case{
            "GlobalReverseTies", {"-k1,1", "-r"}, "a 1\na 2\nb 1\n", {}, "b 1\na 2\na 1\n", "", 0},
        cli_case{"OwnReverseTies", {"-k1,1r"}, "a 1\na 2\nb 1\n", {}, "b 1\na 1\na 2\n", "", 0},
        cli_case{"Fold", {"-f"}, "B\na\n_c\n\001d\n", {}, "\001d\na\nB\n_c\n", "", 0},
        cli_case{"Dictionary", {"-d"}, "B\na\n_c\n\001d\n", {}, "B\na\n_c\n\001d\n", "", 0},
        cli_case{
            "IgnoreNonPrintingOnly", {"-i"}, "B\na\n_c\n\001d\n", {}, "B\n_c\na\n\001d\n", "", 0},
        // Zero in every spelling is one key; whole lines order the ties.
        cli_case{"NumericZeros",
                 {"-n"},
                 "0.000\n-0\n+5\n\n0\n-\n--5\n",
                 {},
                 "\n+5\n-\n--5\n-0\n0\n0.000\n",
                 "",
                 0},
        cli_case{"NumericSkipsLeadingSeparator",
                 {"-t:", "-k2n"},
                 "x:5\ny::3\n",
                 {},
                 "y::3\nx:5\n",
                 "",
                 0},
        cli_case{"MonthOrder",
                 {"-M"},
                 "jan\nJanuary\n feb\nxyz\n",
                 {},
                 "xyz\nJanuary\njan\n feb\n",
                 "",
                 0},
        cli_case{"EndOffsetUnique", {"-k1,1.2", "-u"}, "abc\nabd\nab\n", {}, "ab\n", "", 0},
        // -u keeps the first line of an equal-key group in whole-line order.
        cli_case{"UniqueKeepsFirstCollated", {"-u", "-k1,1"}, "a 2\na 1\n", {}, "a 1\n", "", 0},
        cli_case{"MergeUniqueKeepsSmallest",
                 {"-m", "-u", "-k1,1", "A", "B", "C"},
                 "",
                 {{"A", "a 3\n"}, {"B", "a 1\n"}, {"C", "a 2\n"}},
                 "a 1\n",
                 "",
                 0},
        // The obsolescent form: options after +pos1 are the key's until one is not.
        cli_case{"ObsoleteThenCheck",
                 {"+1", "-c", "f"},
                 "",
                 {{"f", "b\na\n"}},
                 "",
                 "sort: disorder: a\n",
                 1},
        cli_case{
            "ObsoleteReverseLetter", {"+0", "-r", "f"}, "", {{"f", "a\nb\n"}}, "b\na\n", "", 0},
        cli_case{"ObsoleteSeparator", {"-t:", "+1"}, "x:b\ny:a\n", {}, "y:a\nx:b\n", "", 0},
        // A malformed number makes the operand a file name; a stray letter is a usage error.
        cli_case{
            "ObsoleteMalformedIsFile", {"+1.2.3"}, "", {{"+1.2.3", "q\np\n"}}, "p\nq\n", "", 0},
        cli_case{"ObsoleteUnknownLetter", {"+x", "f"}, "", {{"f", "a\n"}}, "", usage_text, 2},
        cli_case{"ObsoleteUnknownOption",
                 {"+0", "-x", "f"},
                 "",
                 {{"f", "a\n"}},
                 "",
                 "sort: illegal option -- x\n" + usage_text,
                 2},
        cli_case{"KeyTwoDots", {"-k", "1..2"}, "a\n", {}, "", usage_text, 2},
        cli_case{"MissingOptionArgument",
                 {"-o"},
                 "",
                 {},
                 "",
                 "sort: option requires an argument -- o\n" + usage_text,
                 2},
        cli_case{"DoubleDashAfterOperand",
                 {"f", "--", "-r"},
                 "",
                 {{"f", "a\n"}},
                 "",
                 "sort: can't stat -r: No such file or directory\n",
                 2},
        cli_case{"YLast", {"f", "-y"}, "", {{"f", "b\na\n"}}, "a\nb\n", "", 0},
        cli_case{"YEmptyArgument", {"-y", "", "f"}, "", {{"f", "b\na\n"}}, "a\nb\n", "", 0},
        cli_case{"YNotDigits",
                 {"-y", "12a", "f"},
                 "",
                 {{"f", "a\n"}},
                 "",
                 "sort: can't stat 12a: No such file or directory\n",
                 2},
        // NUL bytes are ordinary characters, in mapped and in read input alike.
        cli_case{"NulMapped",
                 {"f"},
                 "",
                 {{"f", std::string("b\0x\na\0y\na\n", 10)}},
                 std::string("a\na\0y\nb\0x\n", 10),
                 "",
                 0},
        cli_case{"NulRead",
                 {},
                 std::string("a\0y\na\0x\n", 8),
                 {},
                 std::string("a\0x\na\0y\n", 8),
                 "",
                 0},
        cli_case{"CheckWritesNoOutput", {"-c", "-o", "out", "f"}, "", {{"f", "a\n"}}, "", "", 0},
        cli_case{"CheckMergeIsCheck",
                 {"-c", "-m", "f"},
                 "",
                 {{"f", "b\na\n"}},
                 "",
                 "sort: disorder: a\n",
                 1},
        cli_case{"CheckReverseDisorder", {"-c", "-r"}, "ab\nb\n", {}, "", "sort: disorder: b\n", 1},
        cli_case{"TemporaryDirectoryMissing",
                 {"-T", "nonexist", "f"},
                 "",
                 {{"f", "a\n"}},
                 "a\n",
                 "sort: cannot stat temporary directory nonexist: No such file or directory\n",
                 0},
        cli_case{"TemporaryDirectoryFile",
                 {"-T", "f", "f"},
                 "",
                 {{"f", "a\n"}},
                 "a\n",
                 "sort: f is not a directory; using default temporary directory\n",
                 0}),
    name_of);

// Looks at what -o leaves on disk, the content and the permission bits of a file that did not
// exist before the run, which the output and messages of a table row can't show.
TEST(SortCli, OutputFileWrittenOnlyAtTheEnd) {
    testkit::temp_dir dir;
    auto f = dir.write("f", "b\na\n");
    // The row serves just to carry the arguments; its expected fields are not what is judged, the
    // checks below are. The names f and out are relative, so the program has to run inside dir,
    // where f was written above and out is looked for afterwards.
    auto r = run_case({"", {"-o", "out", "f"}, "", {}, "", "", 0}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testkit::read_file(dir.path() + "/out"), "a\nb\n");
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/out").c_str(), &st), 0);
    // The mask 0777 drops the file type bits from st_mode. The right side is 0666 with the bits of
    // 0022 taken away, 0644, so the check holds under a umask of 022; under 027 the file would
    // come out as 0640. On failure the full mode is printed in octal, type bits included.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~0022u & 0777) << std::oct << st.st_mode;
}

// Goes through both ways of naming a temporary directory, the TMPDIR variable and then -T, with a
// bad name in each. A bad name costs a warning and nothing else: the sorted lines still come out,
// and the second run is also checked to end with status 0.
TEST(SortCli, TemporaryDirectoryWarnings) {
    testkit::temp_dir dir;
    // A regular file where a directory is wanted: it can be examined, so the complaint must be
    // about its type and not about its absence.
    dir.write("plain", "x");
    testkit::run_options o;
    o.input = "2\n1\n";
    // LC_ALL=C keeps the messages in their untranslated wording, which the comparisons below need
    // to the letter.
    o.env = {{"LC_ALL", "C"}, {"TMPDIR", dir.path() + "/plain"}};
    auto r = testkit::run(testkit::bin_path("sort"), o);
    EXPECT_EQ(r.out, "1\n2\n");
    EXPECT_EQ(r.err, "sort: " + dir.path() +
                         "/plain is not a directory; using default temporary directory\n");
    // The same options object serves the second run. Assigning env afresh drops the TMPDIR entry,
    // so the one bad directory left is the one given to -T; input is not touched and still holds 2
    // and 1.
    o.env = {{"LC_ALL", "C"}};
    // Nothing creates this name inside dir, so examining it fails and the other message is due,
    // the one that ends in the system's error text.
    o.args = {"-T", dir.path() + "/none"};
    r = testkit::run(testkit::bin_path("sort"), o);
    EXPECT_EQ(r.out, "1\n2\n");
    EXPECT_EQ(r.err, "sort: cannot stat temporary directory " + dir.path() +
                         "/none: No such file or directory\n");
    EXPECT_EQ(r.status, 0);
}

// Runs sh -c script (arguments $0, $1, ...) in the C locale.
testkit::run_result shell(const std::string& script, std::vector<std::string> args,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    // Paths reach the script as arguments and not as part of its text, so a script has to quote
    // "$0" and "$1" but never has to escape what they hold.
    testkit::run_options o;
    o.args = {"-c", script};
    // sh -c gives the first argument after the script to $0, not $1. With {po, messages} the
    // script therefore sees po as $0 and messages as $1.
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"LC_ALL", "C"}};
    // The caller's entries follow LC_ALL=C, so the list can hold LC_ALL twice. The translated
    // warning test counts on its own later entry, en_US.UTF-8, taking effect: in the C locale
    // gettext would not translate.
    o.env.insert(o.env.end(), env.begin(), env.end());
    return testkit::run("/bin/sh", o);
}

// Shows that the warning goes through the message catalogues: a catalogue made here is laid over
// the system's directory for one run, and its wording must come out. Whatever the machine can't
// offer, root, msgfmt or a new mount namespace, skips the test instead of failing it.
TEST(SortCli, TranslatedTemporaryDirectoryWarning) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount of the catalogues";
    if (access("/usr/bin/msgfmt", X_OK) != 0) GTEST_SKIP() << "no msgfmt";
    testkit::temp_dir dir;
    // gettext finds a translation by the exact source text, so the msgid has to equal the
    // program's format string, %s included. The "sort: " in front is not part of it and stays as
    // it is in the expected line. The header entry declares UTF-8, the encoding of the umlaut.
    auto po = dir.write("sort.po",
                        "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                        "msgid \"%s is not a directory; using default temporary directory\"\n"
                        "msgstr \"%s: kein Verzeichnis, also das übliche\"\n");
    std::string catalogues = dir.path() + "/locale";
    // gettext looks for language directories below the catalogue root and, when there is none for
    // en_US.UTF-8, tries the name without its character set, so en_US serves that locale.
    std::string messages = catalogues + "/en_US/LC_MESSAGES";
    // The file name before .mo is the text domain under which the program looks its messages up;
    // under another name the catalogue would not be found and the warning would stay in English.
    // The && makes a failed mkdir show in the status as well as a failed msgfmt.
    auto made =
        shell("mkdir -p \"$1\" && msgfmt -o \"$1/QRVX_OST_OSCMD.mo\" \"$0\"", {po, messages});
    ASSERT_EQ(made.status, 0) << made.err;
    // The bind mount hides the real /usr/share/locale, so it is made in a mount namespace of its
    // own with private propagation: the rest of the system doesn't see it, and it goes away with
    // the last process inside, leaving nothing to unmount. The outer shell hands its $0 and $1 on
    // to the inner one, where they again mean the sort binary and the catalogue directory.
    // /etc/passwd serves as an existing path that is not a directory.
    auto r = shell(
        "exec unshare -m --propagation private sh -c "
        "'mount --bind \"$1\" /usr/share/locale && echo x | exec \"$0\" -T /etc/passwd' \"$0\" "
        "\"$1\"",
        {testkit::bin_path("sort"), catalogues}, {{"LC_ALL", "en_US.UTF-8"}});
    // When the namespace can't be made, as in many containers, the error names unshare and the
    // sort never ran, so there is nothing to judge.
    if (r.err.find("unshare") != std::string::npos) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.out, "x\n");
    EXPECT_EQ(r.err, "sort: /etc/passwd: kein Verzeichnis, also das übliche\n");
}

// <&- closes descriptor 0 before the program starts, so a read from it fails with EBADF, the "Bad
// file descriptor" of the message. Number 0 is then the lowest free one and goes to the next file
// opened; the expected error also requires that no file opened by the program itself is read as
// standard input.
TEST(SortCli, ClosedStandardInputIsAReadError) {
    auto sort = testkit::bin_path("sort");
    // Sorting, checking and merging are tried in turn, as each must report the failed read in the
    // same words and with status 2.
    for (const char* args : {"", "-c", "-m"}) {
        // The option is pasted into the script as plain text, while the program's path goes in as
        // $0. With exec the program replaces the shell, so the messages and the status are its
        // own.
        auto r = shell(std::string("exec \"$0\" ") + args + " <&-", {sort});
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, "sort: can't read STDIN: Bad file descriptor\n") << args;
        EXPECT_EQ(r.status, 2) << args;
    }
    // Not read, it is not missed.
    testkit::temp_dir dir;
    auto f = dir.write("f", "b\na\n");
    // Here f itself may be opened as descriptor 0, so the run also needs 0 to work as the number
    // of an ordinary file.
    auto r = shell("exec \"$0\" \"$1\" <&-", {sort, f});
    EXPECT_EQ(r.out, "a\nb\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// The shared objects a dynamically linked ELF file names as needed.
std::vector<std::string> needed_libraries(const std::string& path) {
    // Walks the file as the loader would: program headers, then the dynamic segment, then its
    // string table. The headers are read in place as structs, so the path must name a 64-bit ELF
    // file in this machine's byte order.
    std::string image = testkit::read_file(path);
    std::vector<std::string> names;
    // Too short for even the ELF header: the empty list makes the caller's check for at least one
    // name fail.
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    // Steps by the entry size the file records and not by the size of the struct. With e_phoff 64
    // and e_phentsize 56, header 2 is at 64 + 2 * 56 = 176.
    auto header = [&](size_t i) {
        return reinterpret_cast<const Elf64_Phdr*>(image.data() + eh->e_phoff +
                                                   i * eh->e_phentsize);
    };
    // Turns an address in the loaded program into a place in the file, by way of the PT_LOAD
    // segment that covers it. For a segment with p_vaddr 0x1000, p_offset 0x400 and p_filesz
    // 0x200, address 0x1010 gives 0x410. The bound is p_filesz and not p_memsz, since the memory
    // past it has no bytes in the file.
    auto file_offset = [&](uint64_t address) -> uint64_t {
        for (size_t i = 0; i < eh->e_phnum; i++) {
            const auto* ph = header(i);
            if (ph->p_type == PT_LOAD && address >= ph->p_vaddr &&
                address < ph->p_vaddr + ph->p_filesz)
                return address - ph->p_vaddr + ph->p_offset;
        }
        // No segment holds the address in its file part. Offset 0 is where the ELF header stands,
        // so it is never the place of a string table.
        return 0;
    };
    for (size_t i = 0; i < eh->e_phnum; i++) {
        const auto* ph = header(i);
        if (ph->p_type != PT_DYNAMIC) continue;
        // The segment's own header gives its file offset, so no translation is needed here, unlike
        // for the string table, which the dynamic entries give as an address.
        const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(image.data() + ph->p_offset);
        // The count takes in the closing DT_NULL entry and any spare ones after it; the loops
        // below may pass over them, as they match neither tag looked for.
        size_t count = ph->p_filesz / sizeof(Elf64_Dyn);
        uint64_t strtab = 0;
        // A pass of its own, before any name is read: the entries come in no fixed order and
        // DT_NEEDED commonly stands ahead of DT_STRTAB, so in a single pass the table's place
        // would not be known yet.
        for (size_t k = 0; k < count; k++)
            if (dyn[k].d_tag == DT_STRTAB) strtab = file_offset(dyn[k].d_un.d_ptr);
        // d_val is an offset into the string table, where the name ends at its NUL. push_back
        // copies it into a string, so the names outlive image.
        for (size_t k = 0; k < count; k++)
            if (dyn[k].d_tag == DT_NEEDED)
                names.push_back(image.data() + strtab + dyn[k].d_un.d_val);
    }
    // Also empty for a statically linked program, which names no library.
    return names;
}

// Guards against a new run-time dependency creeping in with a change to the code or the build. It
// sees the libraries the program itself names, not those that these need in turn.
TEST(SortCli, NeedsTheCLibraryOnly) {
    auto needed = needed_libraries(testkit::bin_path("sort"));
    // Without this an empty list would let the loop below pass without having checked a single
    // name.
    ASSERT_FALSE(needed.empty());
    // rfind(prefix, 0) == 0 means "starts with", so the version that follows a sanitizer's name,
    // or the architecture in the linker's, does not matter. libc.so.6 has to match whole:
    // libm.so.6 or libstdc++.so.6 would fail here, with its name in the message.
    for (const auto& name : needed) {
        // A sanitizer build adds the sanitizers' run-time libraries.
        if (name.rfind("libasan", 0) == 0 || name.rfind("libubsan", 0) == 0 ||
            name.rfind("libtsan", 0) == 0)
            continue;
        // The C library: libc itself and its dynamic linker.
        EXPECT_TRUE(name == "libc.so.6" || name.rfind("ld-linux", 0) == 0) << name;
    }
}

}  // namespace
