/*
 * The module interface of the debugger qdb: what a module gives the host (its
 * information record with the command table) and what the host gives modules
 * (output, warnings and reads of the target).
 *
 * A module is a shared object with one entry point, _qdb_init, called once
 * after the module is loaded; it returns the module's information record, which
 * must stay valid while the module is loaded (modules stay loaded until qdb
 * exits).  The host resolves the calls below from its own executable, so a
 * module is linked with them left undefined.
 *
 * Targets are 64-bit: addresses are 64 bits wide whatever the host.  The bytes
 * the read calls return are the target's own; the target's byte order is the
 * module's business (the targets qdb reads are big-endian).
 */
#ifndef QDB_MODULE_H
#define QDB_MODULE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version this header describes; the host refuses any other. */
#define QDB_API_VERSION 2

/* An address in the target. */
typedef uint64_t qdb_addr_t;

/* What a command returns. */
#define QDB_CMD_OK 0    /* done */
#define QDB_CMD_ERR 1   /* failed; the command has said why */
#define QDB_CMD_USAGE 2 /* called wrongly; the host prints the command's usage */

/* Command flags. */
#define QDB_ADDR_GIVEN 0x1u /* an address was given before the command name */

/* One argument of a command: a number when the word is one, else the word. */
#define QDB_ARG_STRING 0
#define QDB_ARG_VALUE 1
typedef struct qdb_arg {
    int a_type; /* QDB_ARG_STRING or QDB_ARG_VALUE */
    union {
        const char* a_str; /* QDB_ARG_STRING: the word */
        uint64_t a_val;    /* QDB_ARG_VALUE: its value */
    } a_un;
} qdb_arg_t;

/* A command: the address (0 without QDB_ADDR_GIVEN), the flags and the
 * arguments after the command name.  Returns a QDB_CMD_* code. */
typedef int qdb_cmd_func_t(qdb_addr_t addr, unsigned int flags, int argc, const qdb_arg_t* argv);

/* One entry of a module's command table; the table ends with an entry whose
 * name is NULL. */
typedef struct qdb_cmd {
    const char* qc_name;     /* the name after "::" */
    const char* qc_usage;    /* the arguments it takes, or NULL */
    const char* qc_descr;    /* one line for the command list */
    qdb_cmd_func_t* qc_func; /* the command */
    void (*qc_help)(void);   /* prints a longer help text, or NULL */
} qdb_cmd_t;

/* One entry of a module's walker table, ending with a NULL name.  This host
 * runs no walkers: a module's walkers are ignored. */
typedef struct qdb_walker {
    const char* qw_name;
    const char* qw_descr;
    int (*qw_init)(void* state);
    int (*qw_step)(void* state);
    void (*qw_fini)(void* state);
} qdb_walker_t;

/* The module information record. */
typedef struct qdb_modinfo {
    unsigned short qm_version;      /* QDB_API_VERSION */
    const qdb_cmd_t* qm_cmds;       /* the command table, or NULL */
    const qdb_walker_t* qm_walkers; /* the walker table, or NULL */
} qdb_modinfo_t;

/* The module's entry point. */
const qdb_modinfo_t* _qdb_init(void);

/*
 * Prints to the debugger's output in the debugger's printf dialect: C's
 * conversions d i u o x X c s p and %%, and "r", an address or value in the
 * debugger's radix (hexadecimal).  Flags "-", "0", "+", " " and "#", a width,
 * a precision ("*" takes either from the arguments) and a size (hh, h, l, ll)
 * may come in any order between the "%" and the conversion.  "#" selects the
 * alternate form: "0x" before every hexadecimal number, zero included (o: a
 * leading 0).  Without a size an integer argument is an int; "l" and "ll" take
 * a 64-bit argument.  Returns the number of bytes printed.
 */
int qdb_printf(const char* format, ...);

/* Prints a warning on the debugger's diagnostic stream: "qdb: ", the formatted
 * message (same dialect) and a newline when the message has none. */
void qdb_warn(const char* format, ...);

/* Reads the target variable `name` into `buf`, which holds `size` bytes.
 * Returns the variable's size, or -1 with errno ENOENT when the target has no
 * such variable or it is larger than `size` (then nothing is written); EINVAL
 * for a null buffer or name.  Both reads fail that way, like C library calls. */
ssize_t qdb_readvar(void* buf, size_t size, const char* name);

/* Reads up to `size` bytes at `addr` into `buf`.  Returns the number of bytes
 * read, which is short where the target's memory ends, or -1 with errno EFAULT
 * when nothing is readable at `addr` (EINVAL for a null buffer). */
ssize_t qdb_vread(void* buf, size_t size, qdb_addr_t addr);

#ifdef __cplusplus
}
#endif

#endif /* QDB_MODULE_H */
