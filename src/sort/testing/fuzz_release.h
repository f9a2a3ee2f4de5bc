// What the key fuzz targets release after each input: the lines' keys and transforms, and
// the settings' key list.
#pragma once

#include <cstdlib>
#include <vector>

#include "sort/field.h"

inline void release_all(std::vector<line_rec_t>& lines, sort_t& settings) {
    for (auto& l : lines) {
        release_collated(&l);
        std::free(l.key);
    }
    while (field_t* k = settings.keys) {
        settings.keys = k->next;
        field_delete(k);
    }
}
