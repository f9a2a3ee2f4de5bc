// The symbols of each version: the symbol table linked from the version
// symbol section, grouped by version index.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "verdump/verdump.h"

namespace verdump {

class version_symbols {
  public:
    // Reads the version symbol section `versym` and finds its symbol table.
    // On a damaged section (reported) the symbols read so far are kept.
    void load(file_context& ctx, const cache_entry& versym);
    // Prints the symbols assigned to version `v`.
    void print(file_context& ctx, const version_record& v) const;

  private:
    const cache_entry* symtab_ = nullptr;
    // (version index, symbol index), in order of version, then of symbol.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> by_version_;
};

}  // namespace verdump
