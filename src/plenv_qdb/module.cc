// plenv_qdb's module information record: its command table, handed to qdb by _qdb_init.
#include "platform/qdb/qdb_module.h"
#include "plenv_qdb/plenv_commands.h"

namespace {

// Ties each command name to its help text and handler, and exposes the table through one exported
// function. The all-null row ends the table, so new commands must go before it.
const qdb_cmd_t plenv_cmds[] = {
    {"plenv_parameters", nullptr, "print environmental driver tunable parameters",
     plenv::plenv_parameters, nullptr},
    {"plenv_variables", nullptr, "print environmental driver variables", plenv::plenv_variables,
     nullptr},
    {"plenv_env_sensor", nullptr, "print contents of environmental sesnor", plenv::plenv_env_sensor,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const qdb_modinfo_t plenv_modinfo = {QDB_API_VERSION, plenv_cmds, nullptr};

}  // namespace

// C linkage and default visibility keep the symbol findable by its plain name.
extern "C" __attribute__((visibility("default"))) const qdb_modinfo_t* _qdb_init(void) {
    return &plenv_modinfo;
}
