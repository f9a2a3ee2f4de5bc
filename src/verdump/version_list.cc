// The version list: lookup by hash and name, and normalisation.
#include "verdump/version_list.h"

#include <libelf.h>

#include <cstring>

namespace verdump {

version_record* version_list::find_or_add(const char* name) {
    unsigned long hash = elf_hash(name);
    auto [first, last] = by_hash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (std::strcmp(it->second->name, name) == 0) return it->second;
    }
    auto r = std::make_unique<version_record>();
    r->name = name;
    r->hash = hash;
    by_hash_.emplace(hash, r.get());
    records_.push_back(std::move(r));
    return records_.back().get();
}

void version_list::normalize(version_record* base) {
    // The rule depends only on the inherited version and the inheritor's
    // weakness. Once the versions below a version have been walked for a
    // non-weak inheritor they are all hidden, and once for a weak one the
    // weak ones are: no walk needs to go there again. That keeps the work
    // linear, ends circles a damaged file may describe, and the explicit
    // stack keeps long chains off the call stack.
    std::vector<version_record*> todo;
    for (auto& r : records_) {
        bool weak = r->weak();
        todo.assign(1, r.get());
        while (!todo.empty()) {
            version_record* v = todo.back();
            todo.pop_back();
            if (v->walked_strong || (weak && v->walked_weak)) continue;
            (weak ? v->walked_weak : v->walked_strong) = true;
            for (version_record* p : v->parents) {
                if (!weak || p->weak()) p->flags &= ~VER_SHOW;
                todo.push_back(p);
            }
        }
    }
    if (base != nullptr) base->flags &= ~VER_SHOW;
}

}  // namespace verdump
