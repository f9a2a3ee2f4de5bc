// The route table: prefixes with next hop, metric, age and state, mirrored into the
// kernel's forwarding table.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>

#include "in.vectord/interface.h"

namespace vectord {

// Kernel route flags.
inline constexpr std::uint32_t RTF_UP_V = 1;
inline constexpr std::uint32_t RTF_GATEWAY_V = 2;
inline constexpr std::uint32_t RTF_HOST_V = 4;
// Daemon state bits.
inline constexpr std::uint32_t RTS_CHANGED = 1;
inline constexpr std::uint32_t RTS_INTERFACE = 2;
inline constexpr std::uint32_t RTS_PRIVATE = 4;

inline constexpr int RT_HASH_SIZE = 32;
inline constexpr int RT_PREFIX_LENGTHS = 129;
inline constexpr int EXPIRE_TIME = 180;
inline constexpr int GARBAGE_TIME = 300;

struct rt_entry {
    rt_entry* rt_forw;
    rt_entry* rt_back;
    std::uint32_t rt_hash;
    in6_addr rt_dst;
    in6_addr rt_router;
    int rt_prefix_length;
    interface* rt_ifp;
    std::uint32_t rt_flags;
    std::uint32_t rt_state;
    int rt_timer;
    int rt_metric;
    int rt_tag;
};

// Slots by prefix length; each null or an array of RT_HASH_SIZE bucket heads (entries
// used only for their links; an empty bucket's head links to itself).
extern rt_entry* net_hashes[RT_PREFIX_LENGTHS];

void rtcreate_prefix(const in6_addr& addr, in6_addr& result, int prefix_length);
std::uint32_t rthash(const in6_addr& prefix, int prefix_length);
rt_entry* rtlookup(const in6_addr& prefix, int prefix_length);
void rtadd(const in6_addr& dst, const in6_addr& gate, int prefix_length, int metric, int tag,
           bool ifroute, interface* ifp);
void rtchange(rt_entry* rt, const in6_addr& gate, short metric, interface* ifp);
void rtdown(rt_entry* rt);
void rtdelete(rt_entry* rt);
void rtpurgeif(interface* ifp);
void rtchangeall();
void rtdump();
void rtdump_to(FILE* fp);

// Calls f(entry) for every entry in table order (prefix length 128 down to 0, buckets
// 0 to 31, front to back); f may delete the entry it is given.
template <class F>
void rt_walk(F&& f) {
    for (int len = RT_PREFIX_LENGTHS - 1; len >= 0; --len) {
        rt_entry* b = net_hashes[len];
        if (b == nullptr) continue;
        for (int h = 0; h < RT_HASH_SIZE; ++h) {
            rt_entry* head = &b[h];
            for (rt_entry* rt = head->rt_forw; rt != head;) {
                rt_entry* next = rt->rt_forw;
                f(rt);
                rt = next;
            }
        }
    }
}

// Frees every entry and bucket array, without kernel commands (tests).
void table_reset();

// Text of an interface's name for messages: "(noname)" when absent.
const char* ifname_text(const interface* ifp);
// Writes " state" and the state and flag names of an entry, as dumps and traces show.
void print_state_flags(FILE* fp, const rt_entry* rt);

}  // namespace vectord
