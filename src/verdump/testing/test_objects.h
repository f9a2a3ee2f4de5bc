// Test objects compiled at test time from readable C and C++ sources and
// version scripts, and small byte patches that damage copies of them.
#pragma once

#include <cstdint>
#include <string>

#include "testing/run_program.h"

namespace verdump_test {

// Paths of the objects built in one scratch directory.
struct objects {
    std::string libv;         // C library: base, VERS_1.0, VERS_1.1 (inherits 1.0), weak VERS_W
    std::string libd;         // D_3 inherits D_2 and D_1, D_2 inherits D_1
    std::string libcxx;       // C++ library with a C++ version and reductions
    std::string program;      // program linked against libv and libc
    std::string relocatable;  // .o: no version sections, symbol table starting at its file
    std::string text;         // a text file
    std::string empty;        // an empty file
};

// Builds the objects into `dir`; fails the calling test on a compiler error.
objects build_objects(const testkit::temp_dir& dir);

// Where a section lies in an ELF file.
struct section_place {
    std::uint64_t header = 0;  // file offset of its section header
    std::uint64_t offset = 0;  // sh_offset
    std::uint64_t size = 0;
    bool found = false;
};

// The first section of type `type` in `path`.
section_place find_section(const std::string& path, std::uint32_t type);

// The file offset of st_info of the dynamic symbol named `name`, 0 when none.
std::uint64_t dynamic_symbol_info(const std::string& path, const std::string& name);

// Copies `from` to `to` and writes `bytes` at `offset` in the copy.
void patch_copy(const std::string& from, const std::string& to, std::uint64_t offset,
                const std::string& bytes);

// Little-endian encodings for patches.
std::string le16(std::uint16_t v);
std::string le64(std::uint64_t v);

}  // namespace verdump_test
