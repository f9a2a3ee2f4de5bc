// What the event daemon omend and its loadable modules share.
#pragma once

#include <stdint.h>

#include "platform/omen/omen.h"

extern "C" {

// A module's operations, returned by its slm_init: three fields whose meaning the daemon
// keeps to itself (a module gives 0, 0, 10), then the function that takes each event.
// The function returns 0 when the event was taken (or is of no interest), 11 (try again)
// when the module ran out of memory.
struct slm_mod_ops_t {
    int32_t major_version;
    int32_t minor_version;
    int32_t retry_limit;
    int (*deliver_event)(omen_event_t* ev, int flags);
};

// Exported by each module.
using slm_init_fn = slm_mod_ops_t* (*)();
using slm_fini_fn = void (*)();

// Defined by the daemon: the alternate root it runs for ("" for the real root), and its
// own log, where a module may report (level, printf format).
extern char root_dir[];
void omend_print(int level, const char* format, ...);

}  // extern "C"
