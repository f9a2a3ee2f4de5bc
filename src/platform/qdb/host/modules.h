// Loading debugger modules and the table of the commands they give.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qdb/qdb_module.h"

namespace qdb {

// Loads the module file at `path` and calls its _qdb_init.  Returns its information
// record, or null with `why` saying what failed.  Modules stay loaded until exit.
const qdb_modinfo_t* load_module(const std::string& path, std::string& why);

// A command and the module that gave it.
struct command_entry {
    const qdb_cmd_t* cmd;
    std::string module;
};

class command_table {
  public:
    // Adds the commands of a module; names already taken are skipped and returned.
    std::vector<std::string> add(const qdb_modinfo_t& info, const std::string& module);
    // The command of that name, or null.
    const command_entry* find(std::string_view name) const;
    const std::map<std::string, command_entry, std::less<>>& all() const { return cmds_; }

  private:
    std::map<std::string, command_entry, std::less<>> cmds_;
};

}  // namespace qdb
