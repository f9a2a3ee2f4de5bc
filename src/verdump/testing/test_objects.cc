// Compiling the test objects and patching copies of them.
#include "verdump/testing/test_objects.h"

#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace verdump_test {

namespace {

// Builds the files the tests examine and makes altered copies of them. build_objects compiles the
// sources and version scripts below into a temporary directory. find_section and
// dynamic_symbol_info return file offsets, which suit the offset argument of patch_copy, and le16
// and le64 produce little-endian bytes to write there.
const char* const libv_c = R"(int obj1[4] = {1, 2, 3, 4};
__thread int tls1 = 5;
int comm1;
int f1(void) { return 1; }
int f2(void) { return 2; }
int f_old(void) { return 3; }
int f_new(void) { return 4; }
__asm__(".symver f_old, f@VERS_1.0");
__asm__(".symver f_new, f@@VERS_1.1");
int hidden_helper(void) { return 9; }
int internal_global(void) { return hidden_helper(); }
static int file_local(void) { return 7; }
int use_local(void) { return file_local(); }
)";

// "local: *" takes hidden_helper and internal_global out of global scope, which gives the library
// reduced symbols; file_local was local already. VERS_W has no symbols, and the GNU linker marks
// such a version weak. absval comes from the link command, not the source.
const char* const libv_map = R"(VERS_1.0 {
  global: f1; f; obj1; tls1; comm1; absval;
  local: *;
};
VERS_1.1 {
  global: f2; use_local;
} VERS_1.0;
VERS_W {
};
)";

const char* const libcxx_cc = R"(namespace ns {
struct Shape {
    int sides() const;
};
int Shape::sides() const { return 4; }
int area(int w, int h) { return w * h; }
int helper(int x) { return x + 1; }
}  // namespace ns
extern "C" int plain_c(void) { return ns::helper(1); }
)";

// The quoted pattern must equal the demangled signature exactly, while Shape::* is a wildcard.
// ns::helper matches neither and becomes local.
const char* const libcxx_map = R"map(CXX_1.0 {
  global:
    extern "C++" { "ns::area(int, int)"; ns::Shape::*; };
    plain_c;
  local: *;
};
)map";

const char* const libd_c =
    "int d1(void) { return 1; }\nint d2(void) { return 2; }\n"
    "int d3(void) { return 3; }\n";

// D_3 inherits D_1 twice: directly and through D_2.
const char* const libd_map = R"(D_1 {
  global: d1;
  local: *;
};
D_2 {
  global: d2;
} D_1;
D_3 {
  global: d3;
} D_2 D_1;
)";

// f1 and f2 belong to different versions, so the program needs both VERS_1.0 and VERS_1.1 of the
// same library.
const char* const program_c = R"(#include <stdio.h>
extern int f1(void);
extern int f2(void);
int main(void) { printf("%d\n", f1() + f2()); return 0; }
)";

// ASSERT_EQ needs a void function and returns from this one only; after a failure build_objects
// carries on, with the test marked as failed.
void compile(const std::string& compiler, const std::vector<std::string>& args) {
    testkit::run_options o;
    o.args = args;
    o.timeout = std::chrono::milliseconds(60000);
    auto r = testkit::run(compiler, o);
    ASSERT_EQ(r.status, 0) << compiler << " failed: " << r.err;
}

}  // namespace

objects build_objects(const testkit::temp_dir& dir) {
    objects o;
    const std::string& d = dir.path();
    std::string vc = dir.write("v.c", libv_c), vmap = dir.write("v.map", libv_map);
    o.libv = d + "/libv.so";
    // No start files: the library holds only what the source and script say.
    compile("/usr/bin/gcc",
            {"-shared", "-fPIC", "-nostartfiles", "-o", o.libv, vc, "-Wl,--version-script=" + vmap,
             "-Wl,-soname,libv.so.1", "-Wl,--defsym=absval=0x1234", "-Wl,--hash-style=gnu"});
    std::string cc = dir.write("cxx.cc", libcxx_cc), cmap = dir.write("cxx.map", libcxx_map);
    o.libcxx = d + "/libcxx.so";
    compile("/usr/bin/g++", {"-shared", "-fPIC", "-nostartfiles", "-O0", "-o", o.libcxx, cc,
                             "-Wl,--version-script=" + cmap, "-Wl,-soname,libcxx.so.1"});
    std::string dc = dir.write("d.c", libd_c), dmap = dir.write("d.map", libd_map);
    o.libd = d + "/libd.so";
    compile("/usr/bin/gcc", {"-shared", "-fPIC", "-nostartfiles", "-o", o.libd, dc,
                             "-Wl,--version-script=" + dmap, "-Wl,-soname,libd.so.1"});
    std::string mc = dir.write("m.c", program_c);
    o.program = d + "/prog";
    // Links against libv, so that must be built first. The program records its soname, libv.so.1,
    // and not the path given here.
    compile("/usr/bin/gcc", {"-o", o.program, mc, o.libv});
    o.relocatable = d + "/v.o";
    compile("/usr/bin/gcc", {"-c", "-fPIC", "-o", o.relocatable, vc});
    o.text = dir.write("notes.txt", "not an object file\n");
    o.empty = dir.write("empty", "");
    return o;
}

// Finds the first section of the type; found stays false when there is none or the file can't be
// read. The header's place is the table start plus index times entry size: section 5 with 64-byte
// entries and a table at 0x3000 gives 0x3140.
section_place find_section(const std::string& path, std::uint32_t type) {
    section_place p;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return p;
    // libelf requires this call before elf_begin.
    elf_version(EV_CURRENT);
    Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
    GElf_Ehdr eh;
    if (e != nullptr && gelf_getehdr(e, &eh) != nullptr) {
        for (Elf_Scn* s = elf_nextscn(e, nullptr); s != nullptr; s = elf_nextscn(e, s)) {
            GElf_Shdr sh;
            if (gelf_getshdr(s, &sh) == nullptr || sh.sh_type != type) continue;
            p.header = eh.e_shoff + elf_ndxscn(s) * eh.e_shentsize;
            p.offset = sh.sh_offset;
            p.size = sh.sh_size;
            p.found = true;
            break;
        }
    }
    elf_end(e);
    ::close(fd);
    return p;
}

// Returns 0 for "not found", which can't be a real result because the ELF header occupies the
// start of the file.
std::uint64_t dynamic_symbol_info(const std::string& path, const std::string& name) {
    std::uint64_t at = 0;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    elf_version(EV_CURRENT);
    Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
    for (Elf_Scn* s = e ? elf_nextscn(e, nullptr) : nullptr; s != nullptr && at == 0;
         s = elf_nextscn(e, s)) {
        GElf_Shdr sh;
        if (gelf_getshdr(s, &sh) == nullptr || sh.sh_type != SHT_DYNSYM) continue;
        Elf_Data* data = elf_getdata(s, nullptr);
        for (std::size_t i = 0; data != nullptr && i < sh.sh_size / sh.sh_entsize; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
            // The string table holds names without versions, so "f" in libv matches whichever of
            // its two versions comes first.
            const char* n = elf_strptr(e, sh.sh_link, sym.st_name);
            if (n != nullptr && name == n) {
                // In the 64-bit layout st_info follows the 4-byte st_name: symbol 3 with 24-byte
                // entries is at sh_offset + 76.
                at = sh.sh_offset + i * sh.sh_entsize + 4;  // st_info
                break;
            }
        }
    }
    elf_end(e);
    ::close(fd);
    return at;
}

void patch_copy(const std::string& from, const std::string& to, std::uint64_t offset,
                const std::string& bytes) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // Opening for both reading and writing keeps the copied contents; writing alone would truncate
    // the file.
    std::fstream f(to, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string le16(std::uint16_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

// Low byte first and always eight bytes: 0x1234 gives 34 12 and six zero bytes, which the string
// keeps.
std::string le64(std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

}  // namespace verdump_test
