// plenv_variables: the driver's module variables, each printed only when the target holds
// it at its full size.
#include <cstddef>

#include "plenv_qdb/plenv_commands.h"

namespace plenv {

namespace {

// The 4-byte variable `name`, when the target has it at that size.
bool read_int(const char* name, int32_t& value) {
    unsigned char b[4];
    if (qdb_readvar(b, sizeof b, name) != static_cast<ssize_t>(sizeof b)) return false;
    value = be_s32(b);
    return true;
}

void print_flag(const char* format, const char* name) {
    int32_t v;
    if (read_int(name, v)) qdb_printf(format, v != 0 ? "TRUE" : "FALSE");
}

void print_int(const char* format, const char* name) {
    int32_t v;
    if (read_int(name, v)) qdb_printf(format, v);
}

}  // namespace

int plenv_variables(qdb_addr_t, unsigned int flags, int argc, const qdb_arg_t*) {
    if ((flags & QDB_ADDR_GIVEN) != 0 || argc != 0) return QDB_CMD_USAGE;

    qdb_printf("\nPLENV module variables:\n");
    qdb_printf("=======================\n");
    qdb_printf("\nEnvironmental variables:\n");
    qdb_printf("------------------------\n");
    print_flag("env_cache_updated\t\t= %s\n", "env_cache_updated");
    print_int("env_writer_count\t\t= %d\n", "env_writer_count");
    // The snapshot size is eight bytes wide and printed whole.
    unsigned char size[8];
    if (qdb_readvar(size, sizeof size, "env_cache_snapshot_size") ==
        static_cast<ssize_t>(sizeof size))
        qdb_printf("env_cache_snapshot_size\t\t= %llu\n",
                   static_cast<unsigned long long>(be_u64(size)));

    qdb_printf("\nBoard info variables:\n");
    qdb_printf("---------------------\n");
    print_flag("board_cache_updated\t\t= %s\n", "board_cache_updated");
    print_int("board_writer_count\t\t= %d\n", "board_writer_count");
    print_int("board_count\t\t\t= %d\n", "board_count");
    print_int("board_count_snapshot\t\t= %d\n", "board_count_snapshot");

    qdb_printf("\nError variables:\n");
    qdb_printf("----------------\n");
    print_int("mbox_error_count\t\t= %d\n", "plenv_mbox_error_count");
    qdb_printf("\n");
    return QDB_CMD_OK;
}

}  // namespace plenv
