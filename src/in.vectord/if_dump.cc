// The dump of the interface list.
#include <iterator>

#include "in.vectord/interface.h"
#include "in.vectord/settings.h"
#include "in.vectord/table.h"
#include "in.vectord/trace.h"

namespace vectord {

// Writes the interface list as text, one block per interface in list order, and flushes the stream
// at the end so the dump is complete even if the program stops soon after. if_dump chooses the
// stream and if_dump_to does the printing.
void if_dump_to(FILE* fp) {
    static const bit_name names[] = {{IFF_UP_V, "UP"},
                                     {IFF_POINTOPOINT_V, "POINTOPOINT"},
                                     {IFF_MARKED_V, "MARKED"},
                                     {IFF_NORTEXCH_V, "NORTEXCH"},
                                     {IFF_PRIVATE_V, "PRIVATE"}};
    for (const interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next) {
        std::fprintf(fp, "interface %s:\n", ifname_text(ifp));
        std::fputs("\tflags ", fp);
        print_bit_names(fp, ifp->int_flags, names, std::size(names));
        std::fprintf(fp, "\n\tpackets received %d\n", ifp->int_ipackets);
        std::fprintf(fp, "\tpackets sent %d\n", ifp->int_opackets);
        std::fprintf(fp, "\ttransitions %d\n", ifp->int_transitions);
        // An interface that is down ends its block here, after the counters; its addresses, metric
        // and mtu are left out.
        if (!(ifp->int_flags & IFF_UP_V)) continue;
        if (ifp->int_flags & IFF_POINTOPOINT_V) {
            std::fprintf(fp, "\tlocal %s\n", addr_text(ifp->int_addr).c_str());
            std::fprintf(fp, "\tremote %s\n", addr_text(ifp->int_dstaddr).c_str());
        } else {
            std::fprintf(fp, "\tprefix %s/%d\n", addr_text(ifp->int_addr).c_str(),
                         ifp->int_prefix_length);
        }
        std::fprintf(fp, "\tmetric %d\n", ifp->int_metric);
        std::fprintf(fp, "\tmtu %d\n", ifp->int_mtu);
    }
    std::fflush(fp);
}

// Uses the trace stream while one is open and standard error otherwise.
void if_dump() {
    if_dump_to(ftrace ? ftrace : stderr);
}

}  // namespace vectord
