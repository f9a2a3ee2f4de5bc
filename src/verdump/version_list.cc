// The version list: lookup by hash and name, and normalisation.
#include "version_list.h"

#include <libelf.h>

#include <cstring>

namespace verdump {

version_record* version_list::find_or_add(const char* name) {
    unsigned long hash = elf_hash(name);
    for (auto& r : records_) {
        if (r->hash == hash && std::strcmp(r->name, name) == 0) return r.get();
    }
    auto r = std::make_unique<version_record>();
    r->name = name;
    r->hash = hash;
    records_.push_back(std::move(r));
    return records_.back().get();
}

void version_list::normalize(version_record* base) {
    // The rule depends only on the inherited version and the inheritor's
    // weakness, so each version is walked once per inheritor; that also ends
    // circles a damaged file may describe. An explicit stack keeps long
    // chains off the call stack.
    std::vector<version_record*> todo;
    for (auto& r : records_) {
        ++generation_;
        bool inheritor_weak = r->weak();
        r->mark = generation_;
        todo.assign(1, r.get());
        while (!todo.empty()) {
            version_record* v = todo.back();
            todo.pop_back();
            for (version_record* p : v->parents) {
                if (!inheritor_weak || p->weak()) p->flags &= ~VER_SHOW;
                if (p->mark == generation_) continue;
                p->mark = generation_;
                todo.push_back(p);
            }
        }
    }
    if (base != nullptr) base->flags &= ~VER_SHOW;
}

}  // namespace verdump
