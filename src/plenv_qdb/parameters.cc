// plenv_parameters: the driver's tunable parameters.
#include "plenv_qdb/plenv_commands.h"

namespace plenv {

int plenv_parameters(qdb_addr_t, unsigned int flags, int argc, const qdb_arg_t*) {
    if ((flags & QDB_ADDR_GIVEN) != 0 || argc != 0) return QDB_CMD_USAGE;

    qdb_printf("PLENV tunable parameters:\n");
    qdb_printf("=========================\n");
    // A variable shorter than four bytes fills the leading bytes; the rest stay zero.
    unsigned char wait_time[4] = {};
    if (qdb_readvar(wait_time, sizeof wait_time, "plenv_max_mbox_wait_time") != -1)
        qdb_printf("plenv_max_mbox_wait_time    = %d seconds\n", be_s32(wait_time));
    unsigned char debug[4] = {};
    if (qdb_readvar(debug, sizeof debug, "plenv_debug") != -1)
        qdb_printf("plenv_debug                 = 0x%x\n", be_u32(debug));
    return QDB_CMD_OK;
}

}  // namespace plenv
