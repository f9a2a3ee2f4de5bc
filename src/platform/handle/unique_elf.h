// An owning holder for a libelf ELF descriptor.
#pragma once

#include <libelf.h>

#include <memory>

namespace handle {

struct elf_ender {
    void operator()(Elf* e) const { elf_end(e); }
};

// An ELF descriptor ended when its owner goes.
using unique_elf = std::unique_ptr<Elf, elf_ender>;

}  // namespace handle
