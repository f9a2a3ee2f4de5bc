// The three debugger commands of plenv_qdb, and the big-endian decoding of the
// driver's data they read from the target.
#pragma once

#include <cstdint>

#include "platform/qdb/qdb_module.h"

namespace plenv {

// Prints the driver's tunable parameters; takes no address and no argument.
int plenv_parameters(qdb_addr_t addr, unsigned int flags, int argc, const qdb_arg_t* argv);
// Prints the driver's module variables; takes no address and no argument.
int plenv_variables(qdb_addr_t addr, unsigned int flags, int argc, const qdb_arg_t* argv);
// Prints the environmental sensor record at the address given.
int plenv_env_sensor(qdb_addr_t addr, unsigned int flags, int argc, const qdb_arg_t* argv);

// The target's 4- and 8-byte integers, most significant byte first.
inline uint32_t be_u32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline int32_t be_s32(const unsigned char* p) {
    return static_cast<int32_t>(be_u32(p));
}
inline uint64_t be_u64(const unsigned char* p) {
    return uint64_t{be_u32(p)} << 32 | be_u32(p + 4);
}

}  // namespace plenv
