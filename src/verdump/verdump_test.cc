// verdump end to end, over objects compiled from version scripts at test
// time and over damaged copies of them: exact output, messages and status.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "verdump/testing/test_objects.h"

namespace {

using verdump_test::objects;

// What one run of verdump left behind: both output streams and the exit status.
struct outcome {
    std::string out, err;
    int status;
};

// The objects are compiled once and shared by every test here, so a test must not change them.
// Damage goes into copies under new names made by patch_copy, which the next run finds in the same
// directory.
class Verdump : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::temp_dir;
        objs_ = new objects(verdump_test::build_objects(*dir_));
    }
    static void TearDownTestSuite() {
        delete objs_;
        delete dir_;
    }

    // Runs verdump in the objects' directory, so that reports name the files
    // as given: "libv.so", "prog", ...
    static outcome run(std::vector<std::string> args, const std::string& argv0 = "verdump") {
        // argv0 is the name verdump puts before its messages. LC_ALL=C keeps the messages in the
        // untranslated wording that the tests compare.
        testkit::run_options o;
        o.args = std::move(args);
        o.argv0 = argv0;
        o.cwd = dir_->path();
        o.env = {{"LC_ALL", "C"}};
        auto r = testkit::run(testkit::bin_path("verdump"), o);
        // Catches a run that hangs, for example in opening a FIFO; the fields are returned even
        // then, so the later checks still report.
        EXPECT_FALSE(r.timed_out);
        return {r.out, r.err, r.status};
    }
    static std::string path(const std::string& name) { return dir_->path() + "/" + name; }

    // Static because SetUpTestSuite runs once, before any fixture object exists.
    static testkit::temp_dir* dir_;
    static objects* objs_;
};
testkit::temp_dir* Verdump::dir_ = nullptr;
objects* Verdump::objs_ = nullptr;

// One command line with the exact standard output and exit status it must give.
struct row {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Takes run as a pointer because it is a protected member: the test bodies, which derive from the
// fixture, may name it, but this free function may not.
void expect_rows(const std::vector<row>& rows,
                 outcome (*run)(std::vector<std::string>, const std::string&)) {
    for (const auto& r : rows) {
        std::string cmd = "verdump";
        for (const auto& a : r.args) cmd += " " + a;
        // A call through a function pointer has no default arguments, so argv0 is spelled out.
        auto got = run(r.args, "verdump");
        EXPECT_EQ(got.out, r.out) << cmd;
        // Rows are for runs without messages; tests that expect a warning or an error call run
        // themselves and compare the text.
        EXPECT_EQ(got.err, "") << cmd;
        EXPECT_EQ(got.status, r.status) << cmd;
    }
}

// Runs one library through the output forms: plain, -v with parents in braces and the weak mark,
// -n, -o with the file name on each line, and -N. Under -o a single space stands before the
// braces, where the multi-line form pads with blanks and a tab. In the last row -d is given but no
// version matches, so nothing is printed and the status is 1.
TEST_F(Verdump, DefinitionsInheritanceWeaknessAndNormalisation) {
    expect_rows(
        {
            {{"libv.so"}, "\tlibv.so.1;\n\tVERS_1.0;\n\tVERS_1.1;\n\tVERS_W;\n", 0},
            {{"-d", "libv.so"}, "\tlibv.so.1;\n\tVERS_1.0;\n\tVERS_1.1;\n\tVERS_W;\n", 0},
            {{"-v", "libv.so"},
             "\tlibv.so.1;\n\tVERS_1.0;\n\tVERS_1.1:       \t{VERS_1.0};\n\tVERS_W [WEAK];\n",
             0},
            // Inherited by a non-weak version, and the base: left out.
            {{"-n", "libv.so"}, "\tVERS_1.1;\n\tVERS_W;\n", 0},
            {{"-nv", "libv.so"}, "\tVERS_1.1:       \t{VERS_1.0};\n\tVERS_W [WEAK];\n", 0},
            {{"-o", "libv.so"},
             "libv.so -\tlibv.so.1;\nlibv.so -\tVERS_1.0;\nlibv.so -\tVERS_1.1;\n"
             "libv.so -\tVERS_W;\n",
             0},
            {{"-ov", "libv.so"},
             "libv.so -\tlibv.so.1;\nlibv.so -\tVERS_1.0;\nlibv.so -\tVERS_1.1: {VERS_1.0};\n"
             "libv.so -\tVERS_W [WEAK];\n",
             0},
            {{"-N", "VERS_1.1", "libv.so"}, "\tVERS_1.1;\n", 0},
            {{"-N", "VERS_W", "-v", "libv.so"}, "\tVERS_W [WEAK];\n", 0},
            {{"-d", "-N", "NO_SUCH", "libv.so"}, "", 1},
        },
        run);
}

TEST_F(Verdump, SymbolsOfEachVersionIncludingHiddenOnes) {
    // f@VERS_1.0 is a hidden (non-default) version: its entry has bit 15 set.
    const std::string v10 =
        "\t\ttls1 (4);\n\t\tobj1 (16);\n\t\tf;\n\t\tcomm1 (4);\n\t\tf1;\n\t\tabsval;\n";
    // The symbol VERS_1.0 comes between comm1 and f1, not at an end, so this list can't be built
    // by adding to v10.
    const std::string v10_verbose =
        "\t\ttls1 (4);\n\t\tobj1 (16);\n\t\tf;\n\t\tcomm1 (4);\n\t\tVERS_1.0 (0);\n"
        "\t\tf1;\n\t\tabsval;\n";
    // Data and TLS symbols carry their size in parentheses, functions and absval carry none. A
    // version without symbols keeps its heading in the multi-line form, as VERS_W does, but gives
    // no line at all under -so, where each line stands for one symbol.
    expect_rows(
        {
            {{"-s", "libv.so"},
             "\tlibv.so.1:\n\tVERS_1.0:\n" + v10 +
                 "\tVERS_1.1:\n\t\tf;\n\t\tuse_local;\n\t\tf2;\n" + "\tVERS_W:\n",
             0},
            // -v shows the absolute symbol carrying each version's name.
            {{"-sv", "libv.so"},
             "\tlibv.so.1:\n\tVERS_1.0:\n" + v10_verbose +
                 "\tVERS_1.1:       \t{VERS_1.0}:\n\t\tf;\n\t\tuse_local;\n\t\tVERS_1.1 (0);\n"
                 "\t\tf2;\n\tVERS_W [WEAK]:\n\t\tVERS_W (0);\n",
             0},
            {{"-so", "libv.so"},
             "libv.so -\tVERS_1.0: tls1 (4);\nlibv.so -\tVERS_1.0: obj1 (16);\n"
             "libv.so -\tVERS_1.0: f;\nlibv.so -\tVERS_1.0: comm1 (4);\n"
             "libv.so -\tVERS_1.0: f1;\nlibv.so -\tVERS_1.0: absval;\n"
             "libv.so -\tVERS_1.1: f;\nlibv.so -\tVERS_1.1: use_local;\n"
             "libv.so -\tVERS_1.1: f2;\n",
             0},
            {{"-svo", "-N", "VERS_W", "libv.so"},
             "libv.so -\tVERS_W [WEAK];\nlibv.so -\tVERS_W: VERS_W (0);\n",
             0},
            // The named version, then what it inherits, then (with -v) the base.
            {{"-s", "-N", "VERS_1.1", "libv.so"},
             "\tVERS_1.1:\n\t\tf;\n\t\tuse_local;\n\t\tf2;\n\tVERS_1.0:\n" + v10,
             0},
            {{"-sv", "-N", "VERS_1.1", "libv.so"},
             "\tVERS_1.1:       \t{VERS_1.0}:\n\t\tf;\n\t\tuse_local;\n\t\tVERS_1.1 (0);\n"
             "\t\tf2;\n\tVERS_1.0:\n" +
                 v10_verbose + "\tlibv.so.1:\n",
             0},
            {{"-sn", "libv.so"}, "\tVERS_1.1:\n\t\tf;\n\t\tuse_local;\n\t\tf2;\n\tVERS_W:\n", 0},
        },
        run);
}

// D_3 names D_1 itself and reaches it again through D_2, so a walk that didn't remember visited
// versions would print D_1 and its symbols twice. Under -n only D_3 is left, as both others are
// inherited.
TEST_F(Verdump, VersionsInheritedTwiceAreListedOnce) {
    // The link editor records D_3's parents as D_1, D_2; D_1 comes again
    // through D_2 and is not listed a second time.
    expect_rows(
        {
            {{"-v", "libd.so"},
             "\tlibd.so.1;\n\tD_1;\n\tD_2:       \t{D_1};\n\tD_3:       \t{D_1, D_2};\n",
             0},
            {{"-n", "libd.so"}, "\tD_3;\n", 0},
            {{"-s", "-N", "D_3", "libd.so"},
             "\tD_3:\n\t\td3;\n\tD_1:\n\t\td1;\n\tD_2:\n\t\td2;\n",
             0},
            {{"-so", "-N", "D_3", "libd.so"},
             "libd.so -\tD_3: d3;\nlibd.so -\tD_1: d1;\nlibd.so -\tD_2: d2;\n",
             0},
        },
        run);
}

TEST_F(Verdump, CommonSymbolsShowTheirSize) {
    // The link editor makes commons data objects; mark one STT_COMMON again.
    std::uint64_t info = verdump_test::dynamic_symbol_info(objs_->libv, "comm1");
    // 0 means the symbol was not found. Patching there would overwrite the first byte of the ELF
    // magic, and the test would fail for the wrong reason.
    ASSERT_NE(info, 0u);
    // st_info holds the binding in its high four bits and the type in its low four: (1 << 4) | 5
    // gives 0x15, a global common symbol.
    verdump_test::patch_copy(objs_->libv, path("common.so"), info,
                             std::string(1, static_cast<char>((STB_GLOBAL << 4) | STT_COMMON)));
    auto r = run({"-so", "-N", "VERS_1.0", "common.so"});
    EXPECT_NE(r.out.find("common.so -\tVERS_1.0: comm1 (4);\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

// The same symbols with and without -C. plain_c is not a mangled name and must come out unchanged,
// and the -lC row shows that reduced symbols are demangled too.
TEST_F(Verdump, DemanglesCppNames) {
    expect_rows(
        {
            {{"-s", "libcxx.so"},
             "\tlibcxx.so.1:\n\tCXX_1.0:\n\t\t_ZNK2ns5Shape5sidesEv;\n\t\t_ZN2ns4areaEii;\n"
             "\t\tplain_c;\n",
             0},
            {{"-sC", "libcxx.so"},
             "\tlibcxx.so.1:\n\tCXX_1.0:\n\t\tns::Shape::sides() const;\n"
             "\t\tns::area(int, int);\n\t\tplain_c;\n",
             0},
            {{"-lC", "libcxx.so"},
             "\tlibcxx.so.1;\n\tCXX_1.0;\n\t_LOCAL_:\n\t\t_DYNAMIC;\n\t\tns::helper(int);\n"
             "\t\t__GNU_EH_FRAME_HDR;\n",
             0},
        },
        run);
}

TEST_F(Verdump, ReducedSymbols) {
    // The GNU link editor lists the symbols it reduced after a file symbol
    // with an empty name; a relocatable object's locals follow its own file.
    const std::string reduced =
        "\t_LOCAL_:\n\t\t_DYNAMIC;\n\t\thidden_helper;\n\t\tinternal_global;\n"
        "\t\t__GNU_EH_FRAME_HDR;\n\t\tf_old;\n\t\tf_new;\n";
    // Under -o the reduced symbols have no closing semicolon, unlike the versions above them. The
    // object v.o prints its local symbol and still ends with 1, since the status depends on
    // definitions and dependencies, not on reduced symbols.
    expect_rows(
        {
            {{"-l", "libv.so"}, "\tlibv.so.1;\n\tVERS_1.0;\n\tVERS_1.1;\n\tVERS_W;\n" + reduced, 0},
            {{"-lo", "-N", "VERS_W", "libv.so"},
             "libv.so -\tVERS_W;\nlibv.so -\t_LOCAL_: _DYNAMIC\n"
             "libv.so -\t_LOCAL_: hidden_helper\nlibv.so -\t_LOCAL_: internal_global\n"
             "libv.so -\t_LOCAL_: __GNU_EH_FRAME_HDR\nlibv.so -\t_LOCAL_: f_old\n"
             "libv.so -\t_LOCAL_: f_new\n",
             0},
            // Nothing versioned in a relocatable object: status 1.
            {{"-l", "v.o"}, "\t_LOCAL_:\n\t\tfile_local;\n", 1},
        },
        run);

    std::string real = "/lib/x86_64-linux-gnu/libc.so.6";  // shipped without .symtab
    // -N cuts the long list of the C library's versions down to one line, so the output can be
    // compared exactly.
    auto r = run({"-dl", "-N", "GLIBC_2.2.5", real});
    EXPECT_EQ(r.out, "\tGLIBC_2.2.5;\n");
    // The two lines come from two messages, the second indented by a tab. The definition was
    // printed, so the missing table costs no more than this warning.
    EXPECT_EQ(r.err, "verdump: warning: " + real +
                         ": unable to deduce reduced symbols:\n\tno symbol table (SHT_SYMTAB) "
                         "found\n");
    EXPECT_EQ(r.status, 0);

    // A symbol table whose first symbol is not a file symbol.
    auto symtab = verdump_test::find_section(objs_->libv, SHT_SYMTAB);
    // Without this, a section that was not found would have offset 0 and the patch would land in
    // the ELF header.
    ASSERT_TRUE(symtab.found);
    // A 64-bit symbol entry is 24 bytes with st_info at +4. Entry 0 is the null symbol, so 24 + 4
    // is the type of entry 1, where the file symbol is expected.
    verdump_test::patch_copy(objs_->libv, path("nofile.so"), symtab.offset + 24 + 4,
                             std::string(1, static_cast<char>(STT_NOTYPE)));
    r = run({"-l", "nofile.so"});
    EXPECT_EQ(r.out, "\tlibv.so.1;\n\tVERS_1.0;\n\tVERS_1.1;\n\tVERS_W;\n");
    // The [1] is the index of the symbol that was patched. As with a missing table, the reduced
    // list is left out and the status stays 0.
    EXPECT_EQ(r.err,
              "verdump: warning: nofile.so: unable to deduce reduced symbols:\n"
              "\tmalformed symbol table[1]=.symtab: does not equal STT_FILE\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Verdump, Dependencies) {
    // Mark the program's need of VERS_1.0 weak: the second version of its
    // first dependency.
    auto need = verdump_test::find_section(objs_->program, SHT_GNU_verneed);
    ASSERT_TRUE(need.found);
    // First record: 16 bytes, then its auxiliaries of 16 bytes; flags at +4.
    verdump_test::patch_copy(objs_->program, path("weakneed"), need.offset + 16 + 16 + 4,
                             verdump_test::le16(VER_FLG_WEAK));
    // Versions are listed as their records lie in the file, VERS_1.1 first, which is why the weak
    // patch on the second record shows up at VERS_1.0.
    const std::string deps =
        "\tlibv.so.1 (VERS_1.1, VERS_1.0);\n\tlibc.so.6 (GLIBC_2.2.5, GLIBC_2.34);\n";
    // With -r, -N leaves out the dependency it names instead of selecting it, and of two -N
    // options the last one counts: naming libv.so.1 and then libc.so.6 still prints libv.so.1. The
    // weak mark appears only under -v. With -d and -r both given, each must print something, so
    // printing one kind alone still gives status 1.
    expect_rows(
        {
            {{"prog"}, deps, 0},
            {{"-r", "prog"}, deps, 0},
            {{"-rv", "prog"}, deps, 0},
            {{"-ro", "prog"},
             "prog -\tlibv.so.1 (VERS_1.1, VERS_1.0);\nprog -\tlibc.so.6 (GLIBC_2.2.5, "
             "GLIBC_2.34);\n",
             0},
            {{"-r", "-N", "libv.so.1", "prog"}, "\tlibc.so.6 (GLIBC_2.2.5, GLIBC_2.34);\n", 0},
            {{"-r", "-N", "libv.so.1", "-N", "libc.so.6", "prog"},
             "\tlibv.so.1 (VERS_1.1, VERS_1.0);\n",
             0},
            {{"-rv", "weakneed"},
             "\tlibv.so.1 (VERS_1.1, VERS_1.0 [WEAK]);\n\tlibc.so.6 (GLIBC_2.2.5, GLIBC_2.34);\n",
             0},
            {{"-r", "weakneed"}, deps, 0},
            // Asked for definitions: a program has none.
            {{"-d", "prog"}, "", 1},
            {{"-d", "-r", "prog"}, deps, 1},
            // Asked for dependencies: the library needs nothing versioned.
            {{"-r", "libv.so"}, "", 1},
            {{"-d", "-r", "libv.so"}, "\tlibv.so.1;\n\tVERS_1.0;\n\tVERS_1.1;\n\tVERS_W;\n", 1},
            // No version sections at all.
            {{"v.o"}, "", 1},
            {{"-s", "v.o"}, "", 1},
        },
        run);
}

TEST_F(Verdump, SeveralFiles) {
    // -N picks a version in the library, but in the program it matches no dependency, so both
    // dependencies remain.
    auto r = run({"-N", "VERS_1.1", "libv.so", "prog"});
    EXPECT_EQ(r.out,
              "libv.so:\n\tVERS_1.1;\nprog:\n\tlibv.so.1 (VERS_1.1, VERS_1.0);\n"
              "\tlibc.so.6 (GLIBC_2.2.5, GLIBC_2.34);\n");
    EXPECT_EQ(r.status, 0);
    // Under -o each line already begins with its file name, so the heading lines are dropped.
    r = run({"-o", "-N", "VERS_1.1", "libv.so", "prog"});
    EXPECT_EQ(r.out,
              "libv.so -\tVERS_1.1;\nprog -\tlibv.so.1 (VERS_1.1, VERS_1.0);\n"
              "prog -\tlibc.so.6 (GLIBC_2.2.5, GLIBC_2.34);\n");
    EXPECT_EQ(r.status, 0);
    // One failure makes the run fail, whatever follows.
    r = run({"-d", "prog", "libv.so"});
    // The heading of prog is printed before its sections are reported, so it stands there with
    // nothing beneath it.
    EXPECT_EQ(r.out, "prog:\nlibv.so:\n\tlibv.so.1;\n\tVERS_1.0;\n\tVERS_1.1;\n\tVERS_W;\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Verdump, BadFilesAreReportedAndTheNextOneIsExamined) {
    // Offsets derived from the real size, such as size * 16, lie beyond the end however large the
    // compiler makes the library.
    std::uint64_t size = std::filesystem::file_size(objs_->libv);
    // Cut inside the section contents: the section headers are gone.
    std::string whole = testkit::read_file(objs_->libv);
    // 200 bytes keep the whole 64-byte ELF header, so the file is still recognised as ELF and
    // fails only when its section table is needed.
    dir_->write("truncated.so", whole.substr(0, 200));
    // e_shoff (offset 0x28) far beyond the end of the file.
    verdump_test::patch_copy(objs_->libv, path("badshdr.so"), 0x28, verdump_test::le64(size * 16));
    // The version definitions' sh_offset (header + 24) beyond the end of the file.
    auto def = verdump_test::find_section(objs_->libv, SHT_GNU_verdef);
    // def.header is used as a patch position below, so the section must have been found.
    ASSERT_TRUE(def.found);
    verdump_test::patch_copy(objs_->libv, path("outside.so"), def.header + 24,
                             verdump_test::le64(size + 4096));
    // One run over all the bad files with a good one last, so that stopping early at any of them
    // would lose the report on libv.so.
    auto r = run({"-d", "missing.so", "notes.txt", "empty", "truncated.so", "badshdr.so",
                  "outside.so", "libv.so"},
                 "/opt/bin/verdump");
    // outside.so alone of the bad files has a heading: its section table can be read and only the
    // data of one section fails, after which the file is carried on with. The others fail before
    // anything is printed.
    EXPECT_EQ(r.out, "outside.so:\nlibv.so:\n\tlibv.so.1;\n\tVERS_1.0;\n\tVERS_1.1;\n\tVERS_W;\n");
    // Every message begins with argv0 as given, directory included, and they come in the order of
    // the operands.
    EXPECT_EQ(r.err,
              "/opt/bin/verdump: missing.so: cannot open file: No such file or directory\n"
              "/opt/bin/verdump: notes.txt: is not ELF\n"
              "/opt/bin/verdump: empty: is not ELF\n"
              "/opt/bin/verdump: truncated.so: elf_getscn: invalid section index\n"
              "/opt/bin/verdump: badshdr.so: elf_getscn: invalid section index\n"
              "/opt/bin/verdump: outside.so: elf_getdata: invalid section header\n");
    EXPECT_EQ(r.status, 1);

    // A directory cannot be read as a file.
    r = run({"-r", "/", "prog"});
    // rfind with position 0 tests for a prefix: the program and operand are fixed here, the reason
    // is left open.
    EXPECT_EQ(r.err.rfind("verdump: /: ", 0), 0u) << r.err;
    EXPECT_NE(r.out.find("prog:\n\tlibv.so.1"), std::string::npos);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Verdump, DamagedVersionRecordsAreRefusedNotFollowed) {
    auto def = verdump_test::find_section(objs_->libv, SHT_GNU_verdef);
    ASSERT_TRUE(def.found);
    // vd_aux (offset 12) of the first definition far outside the section.
    verdump_test::patch_copy(objs_->libv, path("badaux.so"), def.offset + 12,
                             std::string("\xf0\xff\xff\x0f", 4));
    // The four patched bytes read little-endian as 0x0ffffff0. The auxiliary holds the
    // definition's name, so without it not even the first line can be printed.
    auto r = run({"-d", "badaux.so"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("verdump: badaux.so: gelf_getverdaux: ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 1);
    // The first definition's name (vda_name, at its auxiliary) beyond the string table.
    verdump_test::patch_copy(objs_->libv, path("badname.so"), def.offset + 20,
                             std::string("\xff\xff\xff\x7f", 4));
    // A definition record is 20 bytes and its auxiliary follows directly, so +20 is vda_name. It
    // now reads 0x7fffffff, far past the string table.
    r = run({"-d", "badname.so"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("verdump: badname.so: elf_strptr: ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 1);

    // The dynamic symbol table made a section without contents that claims
    // more symbols than any file holds: refused, and the next file examined.
    auto dynsym = verdump_test::find_section(objs_->libv, SHT_DYNSYM);
    ASSERT_TRUE(dynsym.found);
    // The complete 64-byte section header, so that several fields can be changed in memory and
    // written back with one patch.
    const std::string header = testkit::read_file(objs_->libv).substr(dynsym.header, 64);
    // With an entry size of 1 the claimed size is also the number of symbols. 1 << 40 is too many
    // to allocate or walk, and 1 << 63 would turn negative in a signed 64-bit type.
    for (std::uint64_t claimed : {std::uint64_t{1} << 40, std::uint64_t{1} << 63}) {
        std::string h = header;
        // The length 4 is needed because the literal contains zero bytes; without it the string
        // would end after the first byte.
        h.replace(4, 4, std::string("\x08\0\0\0", 4));  // sh_type SHT_NOBITS
        h.replace(32, 8, verdump_test::le64(claimed));  // sh_size
        h.replace(56, 8, verdump_test::le64(1));        // sh_entsize
        verdump_test::patch_copy(objs_->libv, path("hugesyms.so"), dynsym.header, h);
        r = run({"-s", "-N", "VERS_1.1", "hugesyms.so", "libv.so"});
        // The version names don't depend on the symbol table, so both headings of the damaged file
        // still appear, with no symbols under them.
        EXPECT_EQ(r.out,
                  "hugesyms.so:\n\tVERS_1.1:\n\tVERS_1.0:\n"
                  "libv.so:\n\tVERS_1.1:\n\t\tf;\n\t\tuse_local;\n\t\tf2;\n\tVERS_1.0:\n\t\ttls1 "
                  "(4);\n\t\tobj1 (16);\n\t\tf;\n\t\tcomm1 (4);\n\t\tf1;\n\t\tabsval;\n")
            << claimed;
        // Two versions were to list symbols, yet the damage is reported once for the file.
        EXPECT_EQ(r.err, "verdump: hugesyms.so: gelf_getsym: linked section is no symbol table\n");
        EXPECT_EQ(r.status, 1);
    }
}

// Chains whose next offsets leave their section, symbol tables of the wrong entry size and
// names looked up in a section that is no string table are damage, not an early end.
TEST_F(Verdump, DamagedChainsEntrySizesAndLinksAreReported) {
    const std::string whole = testkit::read_file(objs_->libv);
    auto def = verdump_test::find_section(objs_->libv, SHT_GNU_verdef);
    auto dynsym = verdump_test::find_section(objs_->libv, SHT_DYNSYM);
    auto need = verdump_test::find_section(objs_->program, SHT_GNU_verneed);
    ASSERT_TRUE(def.found && dynsym.found && need.found);
    std::uint64_t shoff = 0;
    // Reads e_shoff from the ELF header. memcpy avoids a cast to a pointer that might not be
    // aligned.
    std::memcpy(&shoff, whole.data() + 0x28, 8);
    // Turns a header's file offset into its section index, each header being 64 bytes: a header
    // 320 bytes past e_shoff is section 5.
    std::uint32_t dynsym_index = static_cast<std::uint32_t>((dynsym.header - shoff) / 64);
    // Little-endian 0x0fffff00. It is a multiple of 256, so alignment is kept and only the
    // distance is wrong: next_record finds the step larger than what is left of the section.
    const std::string far("\x00\xff\xff\x0f", 4);
    verdump_test::patch_copy(objs_->libv, path("defnext.so"), def.offset + 16, far);    // vd_next
    verdump_test::patch_copy(objs_->program, path("neednext"), need.offset + 12, far);  // vn_next
    // sh_entsize lies at +56 of the section header. 48 is twice the true 24, so a check for mere
    // divisibility could let it pass, and 0 would be a division by zero if the symbols were
    // counted with it.
    verdump_test::patch_copy(objs_->libv, path("entsize48.so"), dynsym.header + 56,
                             verdump_test::le64(48));
    verdump_test::patch_copy(objs_->libv, path("entsize0.so"), dynsym.header + 56,
                             verdump_test::le64(0));
    // sh_link lies at +40. The definitions now look up their names in the dynamic symbol table
    // instead of a string table.
    verdump_test::patch_copy(objs_->libv, path("codelink.so"), def.header + 40,
                             std::string(reinterpret_cast<const char*>(&dynsym_index), 4));
    // Opening a FIFO for reading normally waits for a writer, and there is none here; the run must
    // refuse it instead of hanging.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Local to this test and hiding the outer row: here err is only the start of the expected
    // messages.
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"-d", "defnext.so"},
         "verdump: defnext.so: gelf_getverdef: next record offset outside "
         "the section\n"},
        {{"-r", "neednext"},
         "verdump: neednext: gelf_getverneed: next record offset outside the section\n"},
        {{"-s", "entsize48.so"},
         "verdump: entsize48.so: gelf_getsym: invalid symbol table entry size\n"},
        {{"-s", "entsize0.so"},
         "verdump: entsize0.so: gelf_getsym: invalid symbol table entry size\n"},
        {{"-d", "codelink.so"}, "verdump: codelink.so: elf_strptr: "},
        {{"-d", "fifo"}, "verdump: fifo: cannot open file: not a regular file\n"},
    };
    // The second file makes verdump print headings, which is how the loop sees that libv.so was
    // reached after the damage.
    for (const row& rw : rows) {
        std::vector<std::string> args = rw.args;
        args.push_back("libv.so");  // examined after the damaged one all the same
        auto r = run(args);
        // Compared up to the length of the expected text, because the codelink.so message goes on
        // with a reason that is not fixed here.
        EXPECT_EQ(r.err.substr(0, rw.err.size()), rw.err) << rw.args[1] << ": " << r.err;
        EXPECT_NE(r.out.find("libv.so:\n"), std::string::npos) << rw.args[1];
        EXPECT_EQ(r.status, 1) << rw.args[1];
    }
}

TEST_F(Verdump, NewerRecordRevisionsAreWarnedAbout) {
    auto def = verdump_test::find_section(objs_->libv, SHT_GNU_verdef);
    auto need = verdump_test::find_section(objs_->program, SHT_GNU_verneed);
    ASSERT_TRUE(def.found && need.found);
    // The revision is the first 16-bit field of a definition record and of a dependency record
    // alike, so the patch goes at the very start of the section.
    verdump_test::patch_copy(objs_->libv, path("rev.so"), def.offset, verdump_test::le16(2));
    verdump_test::patch_copy(objs_->program, path("revprog"), need.offset, verdump_test::le16(3));
    auto r = run({"-N", "VERS_W", "rev.so"});
    EXPECT_EQ(r.out, "\tVERS_W;\n");
    // The records are still read in the known layout: the version is listed and the warning leaves
    // the status at 0.
    EXPECT_EQ(r.err, "verdump: warning: rev.so: version revision 2 is higher than expected 1\n");
    EXPECT_EQ(r.status, 0);
    r = run({"-r", "-N", "libc.so.6", "revprog"});
    // -N names libc.so.6, which leaves it out and keeps the expected text to one line.
    EXPECT_EQ(r.out, "\tlibv.so.1 (VERS_1.1, VERS_1.0);\n");
    EXPECT_EQ(r.err, "verdump: warning: revprog: version revision 3 is higher than expected 1\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Verdump, Usage) {
    const std::string usage = "usage: ./verdump [-Cdlnorsv] [-N Name] file(s)\n";
    const std::string help =
        "\t[-C]\t\tdemangle C++ symbol names\n"
        "\t[-d]\t\tprint version definition information\n"
        "\t[-l]\t\tprint reduced symbols\n"
        "\t[-N name]\tqualify version with `name'\n"
        "\t[-n]\t\tnormalize version definition information\n"
        "\t[-o]\t\tone-line version definition output\n"
        "\t[-r]\t\tprint version dependency (requirements) information\n"
        "\t[-s]\t\tprint version definition symbols\n"
        "\t[-v]\t\tprint verbose information\n";
    struct usage_row {
        std::vector<std::string> args;
        std::string err;
    };
    // An unknown option, or -N without its name, gives the usage line and the option list. Valid
    // options without a file give the usage line alone.
    for (const auto& u : std::vector<usage_row>{{{"-x", "libv.so"}, usage + help},
                                                {{"-N"}, usage + help},
                                                {{"-d", "-q"}, usage + help},
                                                {{}, usage},
                                                {{"-dsv"}, usage}}) {
        // The usage line must repeat this argv0, not a fixed program name.
        auto r = run(u.args, "./verdump");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, u.err);
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(Verdump, ShowsTheVersionsOfTheCLibrary) {
    // Runs against the C library installed on the machine, so only the start of the list and one
    // later entry are compared; other versions may come and go.
    auto r = run({"-dv", "/lib/x86_64-linux-gnu/libc.so.6"});
    EXPECT_EQ(
        r.out.rfind("\tlibc.so.6;\n\tGLIBC_2.2.5;\n\tGLIBC_2.2.6:       \t{GLIBC_2.2.5};\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("\tGLIBC_2.34:       \t{GLIBC_2.33};\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);

    // A report that cannot be written is no success.
    testkit::run_options o;
    // In sh -c the arguments after the script become $0 and $1, here verdump and the library. exec
    // replaces the shell, so the status is verdump's own, and each write to /dev/full fails with
    // "No space left on device".
    o.args = {"-c", "exec \"$0\" -s \"$1\" >/dev/full", testkit::bin_path("verdump"),
              "/lib/x86_64-linux-gnu/libc.so.6"};
    auto full = testkit::run("/bin/sh", o);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, testkit::bin_path("verdump") + ": write error: No space left on device\n");
}

}  // namespace

namespace {

TEST(VerdumpProgram, ExportsDbgPrintForTheDebuggingLibrary) {
    // An executable's own functions are normally not in its dynamic symbol table, and a library
    // loaded into it could then not bind to them. The lookup gives 0 when the name is not there.
    EXPECT_NE(verdump_test::dynamic_symbol_info(testkit::bin_path("verdump"), "dbg_print"), 0u);
}

}  // namespace
