// The calls qdb gives its modules (qdb_printf, qdb_warn, qdb_readvar, qdb_vread) read and
// write through the session set here.
#pragma once

#include <cstdio>

#include "platform/qdb/host/target_image.h"

namespace qdb {

// Where module output goes and which target module reads see.
struct session {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    const target_image* target = nullptr;
};

// Makes `s` the session of the module calls (null: none; reads fail, output is dropped).
void set_session(session* s);

}  // namespace qdb
