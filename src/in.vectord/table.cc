// The route table operations.
#include "in.vectord/table.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>

#include "in.vectord/rtsock.h"
#include "in.vectord/settings.h"
#include "in.vectord/system.h"
#include "in.vectord/trace.h"

namespace vectord {

// Holds the daemon's routes in two structures that must agree: circular linked buckets per prefix
// length, which give the walk order, and a hash index for exact lookups. rtadd masks the prefix,
// enters it in both and writes it to the kernel; rtchange moves a route or changes its metric;
// rtdown marks it unreachable but keeps it; rtdelete also unlinks and frees it. Kernel writes go
// through rtcmd and are skipped when install is zero or the route has RTS_INTERFACE set. The code
// takes no lock or signal hold itself, so callers must keep the signal handlers out.
rt_entry* net_hashes[RT_PREFIX_LENGTHS];

namespace {

// An index beside the buckets: the buckets keep the table's order (that of packets and
// dumps), the index finds an entry without scanning a bucket that may hold thousands.
struct rt_key {
    in6_addr dst;
    int prefix_length;
    bool operator==(const rt_key& o) const {
        return prefix_length == o.prefix_length && std::memcmp(&dst, &o.dst, sizeof dst) == 0;
    }
};
// Mixes the prefix length into the second half of the address, so that ::/0 and ::/64, equal in
// address, normally hash apart.
struct rt_key_hash {
    std::size_t operator()(const rt_key& k) const {
        std::uint64_t w[2];
        std::memcpy(w, &k.dst, sizeof w);
        std::uint64_t h =
            w[0] * 0x9e3779b97f4a7c15ull ^ (w[1] + static_cast<std::uint64_t>(k.prefix_length));
        h ^= h >> 31;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }
};
std::unordered_map<rt_key, rt_entry*, rt_key_hash>& rt_index() {
    static auto* index = new std::unordered_map<rt_key, rt_entry*, rt_key_hash>;
    return *index;
}

void trace_action(const char* action, const rt_entry* rt) {
    if (tracing & ACTION_BIT) traceaction(ftrace, action, rt);
}

std::string ifname_of(const rt_entry* rt) {
    return rt->rt_ifp ? rt->rt_ifp->int_name : "";
}

void log_route(const rt_entry* rt) {
    log_error("\tdst %s gw %s if %s metric %d", addr_text(rt->rt_dst).c_str(),
              addr_text(rt->rt_router).c_str(), ifname_text(rt->rt_ifp), rt->rt_metric);
}

void log_change(const rt_entry* from, const rt_entry* to) {
    log_error("\tdst %s from gw %s if %s to gw %s if %s metric %d", addr_text(to->rt_dst).c_str(),
              addr_text(from->rt_router).c_str(), ifname_text(from->rt_ifp),
              addr_text(to->rt_router).c_str(), ifname_text(to->rt_ifp), to->rt_metric);
}

// True for a write shorter than the 424-byte message; -1 is left out because callers handle it
// through errno. rtcmd has already logged the shortage, so they add only the route's line.
bool short_write(ssize_t n) {
    return n >= 0 && n < static_cast<ssize_t>(424);
}

// Takes the entry out of its bucket and the index but does not free it. The links go first, so the
// search below cannot find the entry itself.
void unlink_entry(rt_entry* rt) {
    rt->rt_back->rt_forw = rt->rt_forw;
    rt->rt_forw->rt_back = rt->rt_back;
    auto& index = rt_index();
    auto it = index.find(rt_key{rt->rt_dst, rt->rt_prefix_length});
    // The index may point to a newer entry of the same prefix, which must then stay.
    if (it == index.end() || it->second != rt) return;
    // Another entry of the same prefix (never made by the daemon itself) takes its place.
    rt_entry* head = &net_hashes[rt->rt_prefix_length][rt->rt_hash % RT_HASH_SIZE];
    for (rt_entry* o = head->rt_forw; o != head; o = o->rt_forw) {
        if (o->rt_prefix_length == rt->rt_prefix_length && same_addr(o->rt_dst, rt->rt_dst)) {
            it->second = o;
            return;
        }
    }
    index.erase(it);
}

// Adds the entry's route to the kernel; failures are logged under `who` with the
// change line from `from`.
void kernel_add_for_change(const rt_entry* rt, const rt_entry* from) {
    ssize_t n = rtcmd(RTCMD_ADD, rt->rt_dst, rt->rt_router, rt->rt_prefix_length, ifname_of(rt),
                      rt->rt_flags);
    // EEXIST counts as success: the kernel already has such a route.
    if (n < 0 && errno != EEXIST) {
        log_error("rtchange: RTM_ADD: %m");
        log_change(from, rt);
    } else if (short_write(n)) {
        log_change(from, rt);
    }
}

}  // namespace

const char* ifname_text(const interface* ifp) {
    if (ifp == nullptr || ifp->int_name.empty()) return "(noname)";
    return ifp->int_name.c_str();
}

void print_state_flags(FILE* fp, const rt_entry* rt) {
    static const bit_name states[] = {
        {RTS_INTERFACE, "INTERFACE"}, {RTS_CHANGED, "CHANGED"}, {RTS_PRIVATE, "PRIVATE"}};
    static const bit_name flags[] = {
        {RTF_UP_V, "UP"}, {RTF_GATEWAY_V, "GATEWAY"}, {RTF_HOST_V, "HOST"}};
    std::fputs(" state", fp);
    print_bit_names(fp, rt->rt_state, states, std::size(states));
    if (rt->rt_flags & (RTF_UP_V | RTF_GATEWAY_V))
        print_bit_names(fp, rt->rt_flags, flags, std::size(flags));
}

// Copies the whole bytes, then masks the partial one: for /61, 7 bytes are copied and byte 7 keeps
// its top 5 bits; the rest stay zero. Working in a local lets addr and result be the same object.
void rtcreate_prefix(const in6_addr& addr, in6_addr& result, int prefix_length) {
    in6_addr r{};
    int full = prefix_length / 8;
    int rest = prefix_length % 8;
    std::memcpy(r.s6_addr, addr.s6_addr, static_cast<std::size_t>(full));
    if (rest != 0 && full < 16)
        r.s6_addr[full] = static_cast<unsigned char>(addr.s6_addr[full] & (0xff00 >> rest));
    result = r;
}

// XORs the bytes the prefix covers, so it must come masked or stray bits in the last byte change
// the result. 2001:db8::/32 gives 0x20 ^ 0x01 ^ 0x0d ^ 0xb8 = 148, and bucket 148 % 32 = 20.
std::uint32_t rthash(const in6_addr& prefix, int prefix_length) {
    std::uint32_t h = 0;
    int n = (prefix_length + 7) / 8;
    for (int i = 0; i < n && i < 16; ++i) h ^= prefix.s6_addr[i];
    return h;
}

// Finds an exact prefix, not the longest match. The index compares all 16 address bytes, so a
// prefix with host bits set misses the entry that rtadd stored masked.
rt_entry* rtlookup(const in6_addr& prefix, int prefix_length) {
    if (prefix_length < 0 || prefix_length >= RT_PREFIX_LENGTHS) return nullptr;
    if (net_hashes[prefix_length] == nullptr) return nullptr;
    const auto& index = rt_index();
    auto it = index.find(rt_key{prefix, prefix_length});
    return it == index.end() ? nullptr : it->second;
}

// Does not look for an existing entry: a second call with the same prefix adds another one and
// points the index to it, so callers should try rtlookup first.
void rtadd(const in6_addr& dst, const in6_addr& gate, int prefix_length, int metric, int tag,
           bool ifroute, interface* ifp) {
    if (metric >= HOPCNT_INFINITY) return;
    if (prefix_length < 0 || prefix_length >= RT_PREFIX_LENGTHS) return;
    if (net_hashes[prefix_length] == nullptr) {
        rt_entry* b = new (std::nothrow) rt_entry[RT_HASH_SIZE];
        if (b == nullptr) return;
        for (int i = 0; i < RT_HASH_SIZE; ++i) b[i].rt_forw = b[i].rt_back = &b[i];
        net_hashes[prefix_length] = b;
    }
    in6_addr prefix;
    rtcreate_prefix(dst, prefix, prefix_length);
    std::uint32_t hash = rthash(prefix, prefix_length);
    rt_entry* rt = new (std::nothrow) rt_entry{};
    if (rt == nullptr) {
        errno = ENOMEM;
        log_error("rtadd: malloc: %m");
        return;
    }
    rt->rt_hash = hash;
    rt->rt_dst = prefix;
    rt->rt_router = gate;
    rt->rt_prefix_length = prefix_length;
    rt->rt_metric = metric;
    rt->rt_tag = tag;
    rt->rt_timer = 0;
    rt->rt_ifp = ifp;
    rt->rt_flags = RTF_UP_V;
    if (prefix_length == 128) rt->rt_flags |= RTF_HOST_V;
    if (ifroute) {
        rt->rt_state = RTS_CHANGED | RTS_INTERFACE;
        if (ifp != nullptr && (ifp->int_flags & IFF_PRIVATE_V)) rt->rt_state |= RTS_PRIVATE;
    } else {
        rt->rt_state = RTS_CHANGED;
        rt->rt_flags |= RTF_GATEWAY_V;
    }
    // Entering the index can throw, so it comes before the linking: on failure the entry is in
    // neither structure and can simply be deleted.
    try {
        rt_index()[rt_key{prefix, prefix_length}] = rt;
    } catch (const std::bad_alloc&) {
        delete rt;
        errno = ENOMEM;
        log_error("rtadd: malloc: %m");
        return;
    }
    rt_entry* head = &net_hashes[prefix_length][hash % RT_HASH_SIZE];
    rt->rt_back = head;
    rt->rt_forw = head->rt_forw;
    head->rt_forw->rt_back = rt;
    head->rt_forw = rt;
    trace_action("ADD", rt);

    if (!install || (rt->rt_state & RTS_INTERFACE)) return;
    ssize_t n =
        rtcmd(RTCMD_ADD, rt->rt_dst, rt->rt_router, prefix_length, ifname_of(rt), rt->rt_flags);
    if (n < 0 && errno != EEXIST) {
        int err = errno;
        log_error("rtadd: RTM_ADD: %m");
        log_route(rt);
        // Only this error takes the route out of the table again; after others it stays, even if
        // the kernel lacks it. Callers cannot count on the entry existing after rtadd.
        if (err == ENETUNREACH) {
            trace_action("DELETE", rt);
            unlink_entry(rt);
            delete rt;
        }
    } else if (short_write(n)) {
        log_route(rt);
    }
}

// Applies a new gateway, interface or metric; with a metric of 16 or more the route goes to
// rtdown, and gate and ifp are ignored. Otherwise the age restarts at 0 even when nothing changes.
void rtchange(rt_entry* rt, const in6_addr& gate, short metric, interface* ifp) {
    if (metric >= HOPCNT_INFINITY) {
        rtdown(rt);
        return;
    }
    bool moved = !same_addr(gate, rt->rt_router) || ifp != rt->rt_ifp;
    int oldmetric = rt->rt_metric;
    // With a finite old metric the kernel may still hold the old route; after rtdown only an add
    // is needed.
    bool readd = moved && oldmetric < HOPCNT_INFINITY;
    rt->rt_timer = 0;
    // The kernel delete below needs the gateway, interface and flags from before the change.
    rt_entry old = *rt;
    if (metric != oldmetric || moved) {
        trace_action("CHANGE FROM", rt);
        if ((rt->rt_state & RTS_INTERFACE) && metric != 0) {
            rt->rt_state &= ~RTS_INTERFACE;
            if (rt->rt_ifp != nullptr)
                log_error("rtchange: changing route from interface %s (timed out)",
                          ifname_text(rt->rt_ifp));
            else
                log_error("rtchange: changing route no interface for route");
        }
        if (moved) {
            rt->rt_router = gate;
            rt->rt_ifp = ifp;
        }
        rt->rt_metric = metric;
        if (!(rt->rt_state & RTS_INTERFACE))
            rt->rt_flags |= RTF_GATEWAY_V;
        else
            rt->rt_flags &= ~RTF_GATEWAY_V;
        rt->rt_state |= RTS_CHANGED;
        trace_action("CHANGE TO", rt);
    }
    if (!install || (rt->rt_state & RTS_INTERFACE)) return;
    // The new route is added before the old one is deleted, so a successful add leaves no gap
    // without a route.
    if (readd) {
        kernel_add_for_change(rt, &old);
        ssize_t n = rtcmd(RTCMD_DELETE, old.rt_dst, old.rt_router, old.rt_prefix_length,
                          ifname_of(&old), old.rt_flags);
        if (n < 0) {
            log_error("rtchange: RTM_DELETE: %m");
            log_change(&old, rt);
        } else if (short_write(n)) {
            log_change(&old, rt);
        }
    } else if (!moved && oldmetric < HOPCNT_INFINITY) {
        // Only the metric changed; the kernel does not hold it.
    } else {
        kernel_add_for_change(rt, &old);
    }
}

// Keeps the entry in the table with metric 16. A second call finds that metric and sends no second
// kernel delete.
void rtdown(rt_entry* rt) {
    if (rt->rt_metric != HOPCNT_INFINITY) {
        trace_action("DELETE", rt);
        if (install && !(rt->rt_state & RTS_INTERFACE)) {
            ssize_t n = rtcmd(RTCMD_DELETE, rt->rt_dst, rt->rt_router, rt->rt_prefix_length,
                              ifname_of(rt), rt->rt_flags);
            if (n < 0) {
                log_error("rtdown: RTM_DELETE: %m");
                log_route(rt);
            } else if (short_write(n)) {
                log_route(rt);
            }
        }
        rt->rt_metric = HOPCNT_INFINITY;
        rt->rt_state |= RTS_CHANGED;
    }
    // Raises the age to at least 180; an entry already at 200 keeps 200.
    if (rt->rt_timer < EXPIRE_TIME) rt->rt_timer = EXPIRE_TIME;
}

void rtdelete(rt_entry* rt) {
    rtdown(rt);
    unlink_entry(rt);
    delete rt;
}

void rtpurgeif(interface* ifp) {
    rt_walk([ifp](rt_entry* rt) {
        if (rt->rt_ifp != ifp) return;
        // rtdown comes first because it needs rt_ifp to name the interface in the kernel delete,
        // and RTS_INTERFACE to skip that delete for interface routes. Afterwards the entry stays,
        // but without its pointer to ifp.
        rtdown(rt);
        rt->rt_ifp = nullptr;
        rt->rt_state &= ~RTS_INTERFACE;
    });
}

// Passes each route its own values, so a live one only has its age set back to 0, with no kernel
// write; one at metric 16 just goes through rtdown again.
void rtchangeall() {
    rt_walk([](rt_entry* rt) {
        if (rt->rt_state & RTS_INTERFACE) return;
        rtchange(rt, rt->rt_router, static_cast<short>(rt->rt_metric), rt->rt_ifp);
    });
}

void rtdump_to(FILE* fp) {
    rt_walk([fp](rt_entry* rt) {
        std::fprintf(fp, "prefix %s/%d ", addr_text(rt->rt_dst).c_str(), rt->rt_prefix_length);
        std::fprintf(fp, "via %s metric %d timer %d", addr_text(rt->rt_router).c_str(),
                     rt->rt_metric, rt->rt_timer);
        if (rt->rt_ifp != nullptr) std::fprintf(fp, " if %s", ifname_text(rt->rt_ifp));
        print_state_flags(fp, rt);
        std::fputc('\n', fp);
    });
    std::fflush(fp);
}

void rtdump() {
    rtdump_to(ftrace ? ftrace : stderr);
}

void table_reset() {
    for (auto& slot : net_hashes) {
        if (slot == nullptr) continue;
        for (int h = 0; h < RT_HASH_SIZE; ++h) {
            rt_entry* head = &slot[h];
            for (rt_entry* rt = head->rt_forw; rt != head;) {
                rt_entry* next = rt->rt_forw;
                delete rt;
                rt = next;
            }
        }
        delete[] slot;
        slot = nullptr;
    }
    // The index still holds pointers to the freed entries and must be emptied before the next
    // lookup or add.
    rt_index().clear();
}

}  // namespace vectord
