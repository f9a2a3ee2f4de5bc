// Loading debugger modules through the dynamic linker.
#include "platform/qdb/host/modules.h"

#include <dlfcn.h>
#include <unistd.h>

namespace qdb {

// Brings modules into the process and indexes their commands by name. load_module opens the
// library with its functions resolved at once, so a missing one fails here and not in mid-command,
// then calls its _qdb_init and checks the interface version before the command list is read.
// command_table::add files that list and find looks names up; the entries point into the module's
// data, so a library is closed only when it is rejected.
const qdb_modinfo_t* load_module(const std::string& path, std::string& why) {
    // The handle is kept for the life of the process: the command table points into it.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* e = dlerror();
        why = e != nullptr ? e : "cannot be loaded";
        return nullptr;
    }
    using init_func = const qdb_modinfo_t* (*)();
    auto init = reinterpret_cast<init_func>(dlsym(lib, "_qdb_init"));
    if (init == nullptr) {
        why = "module has no _qdb_init";
        dlclose(lib);
        return nullptr;
    }
    const qdb_modinfo_t* info = init();
    if (info == nullptr) {
        why = "module failed to initialise";
        dlclose(lib);
        return nullptr;
    }
    if (info->qm_version != QDB_API_VERSION) {
        // The text is built before dlclose, since info may point into the library being unloaded.
        why = "module interface version " + std::to_string(info->qm_version) + " is not supported";
        dlclose(lib);
        return nullptr;
    }
    return info;
}

std::vector<std::string> command_table::add(const qdb_modinfo_t& info, const std::string& module) {
    std::vector<std::string> taken;
    if (info.qm_cmds == nullptr) return taken;
    for (const qdb_cmd_t* c = info.qm_cmds; c->qc_name != nullptr; ++c) {
        if (c->qc_func == nullptr) continue;
        // emplace leaves an existing entry alone, so the first definition wins.
        if (!cmds_.emplace(c->qc_name, command_entry{c, module}).second)
            taken.emplace_back(c->qc_name);
    }
    return taken;
}

const command_entry* command_table::find(std::string_view name) const {
    const auto it = cmds_.find(name);
    return it == cmds_.end() ? nullptr : &it->second;
}

}  // namespace qdb
