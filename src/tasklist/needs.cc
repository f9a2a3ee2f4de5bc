// The record parts a run needs, from its selection lists and its columns.
#include "tasklist/needs.h"

namespace tasklist {

procfs::live_parts needed_parts(const settings& s, const printer& out) {
    procfs::live_parts p{};
    // A uid_filter of -1 means no filter; every other value, 0 included, needs the effective IDs.
    p.effective_ids = s.u || s.uid_filter != -1;
    p.real_ids = s.U || s.G;
    p.resident = false;
    p.arguments = false;
    p.binding = false;
    // With -o columns the flags f, l, y and P no longer matter, but the ID parts set above for the
    // selection stay. So -efP -o pid needs no part, while -u 0 -o pid still needs the effective
    // IDs.
    if (out.columns.columns.empty()) {
        p.effective_ids = p.effective_ids || out.f || out.l;  // UID
        p.resident = out.l && out.y;                          // RSS
        p.arguments = out.f;                                  // CMD as arguments
        p.binding = out.P;                                    // PSR
        return p;
    }
    for (const column& c : out.columns.columns) {
        switch (c.fmt->id) {
            case col::user:
            case col::uid:
            case col::group:
            case col::gid:
                p.effective_ids = true;
                break;
            case col::ruser:
            case col::ruid:
            case col::rgroup:
            case col::rgid:
                p.real_ids = true;
                break;
            case col::rss:
            case col::pmem:
                p.resident = true;
                break;
            case col::args:
            // text_column() cuts comm out of the argument string, so it needs the arguments as
            // args does; fname has its own field and falls to the default.
            case col::comm:
                p.arguments = true;
                break;
            case col::psr:
                p.binding = true;
                break;
            default:
                break;
        }
    }
    return p;
}

}  // namespace tasklist
