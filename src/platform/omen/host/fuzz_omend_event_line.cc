// Fuzz target: omend's event input lines, as the host turns them into event records.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/omen/host/event_line.h"
#include "platform/omen/omen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    omend::event_line e;
    if (omend::parse_event_line(line, e) != omend::line_kind::event) return 0;
    if (e.ev_class.empty() || e.ev_class.size() > 31 || e.ev_subclass.size() > 31) __builtin_trap();
    omen_event_t* ev = omen_alloc_event(e.ev_class.c_str(), e.ev_subclass.c_str(), e.payload.data(),
                                        e.payload.size());
    if (!ev || omen_get_size(ev) != sizeof(omen_event_t) + e.payload.size() ||
        std::memcmp(ev->payload, e.payload.data(), e.payload.size()) != 0)
        __builtin_trap();
    omen_free_event(ev);
    return 0;
}
