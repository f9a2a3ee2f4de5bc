// Owning holders for elfutils handles (libelf's Elf, libdwfl's Dwfl).
#pragma once

#include <elfutils/libdwfl.h>
#include <libelf.h>

#include <memory>

namespace handle {

struct elf_ender {
    void operator()(Elf* e) const { elf_end(e); }
};
struct dwfl_ender {
    void operator()(Dwfl* d) const { dwfl_end(d); }
};

// An ELF descriptor ended when its owner goes.
using unique_elf = std::unique_ptr<Elf, elf_ender>;
// A libdwfl session ended when its owner goes.
using unique_dwfl = std::unique_ptr<Dwfl, dwfl_ender>;

}  // namespace handle
