// priocntl on Linux: the real-time class's ID and its dispatcher table from the store.
#include "platform/priocntl/priocntl.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/priocntl/dptbl_store.h"

namespace priocntl_layer {

namespace {

// Whether the caller holds CAP_SYS_NICE, Linux's right to change scheduling.
bool may_change_scheduler() {
    __user_cap_header_struct hdr{};
    __user_cap_data_struct data[2]{};
    // Version 3 of the capability interface spreads 64 capability bits over two 32-bit records,
    // hence the array of two; CAP_TO_INDEX picks the record and CAP_TO_MASK the bit in it.
    hdr.version = _LINUX_CAPABILITY_VERSION_3;
    hdr.pid = 0;
    // Where the kernel does not answer the query, an effective user ID of root stands in for the
    // capability.
    if (::syscall(SYS_capget, &hdr, data) != 0) return ::geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

long fail(int err) {
    errno = err;
    return -1;
}

long rt_admin(rtadmin_t* adm) {
    if (!adm) return fail(EFAULT);
    std::vector<rt_dpent_t> table;
    switch (adm->rt_cmd) {
        case RT_GETDPSIZE:
            if (int err = dptbl_read(table)) return fail(err);
            // dptbl_read yields at most 1000 entries, so the count fits a short.
            adm->rt_ndpents = static_cast<short>(table.size());
            return 0;
        case RT_GETDPTBL: {
            if (int err = dptbl_read(table)) return fail(err);
            if (!adm->rt_dpents) return fail(EFAULT);
            // On entry rt_ndpents is the room in the caller's array, on return the number of
            // entries copied. With 60 levels stored, room for 100 gives 60 and room for 20 gives
            // the first 20; a negative count copies nothing.
            size_t n = adm->rt_ndpents < 0 ? 0 : static_cast<size_t>(adm->rt_ndpents);
            if (n > table.size()) n = table.size();
            std::memcpy(adm->rt_dpents, table.data(), n * sizeof(rt_dpent_t));
            adm->rt_ndpents = static_cast<short>(n);
            return 0;
        }
        case RT_SETDPTBL: {
            if (!may_change_scheduler()) return fail(EPERM);
            // The stored table is needed before a load: its size is the count the caller must
            // match, and its global priorities are carried over into the new table.
            if (int err = dptbl_read(table)) return fail(err);
            if (!adm->rt_dpents) return fail(EFAULT);
            if (adm->rt_ndpents != static_cast<short>(table.size())) return fail(EINVAL);
            // All quanta are checked before the store is written, so one bad entry refuses the
            // whole load and the stored table stays in force.
            for (size_t i = 0; i < table.size(); ++i) {
                int32_t q = adm->rt_dpents[i].rt_quantum;
                if (q <= 0 && q != RT_TQINF) return fail(EINVAL);
            }
            for (size_t i = 0; i < table.size(); ++i)
                table[i].rt_quantum = adm->rt_dpents[i].rt_quantum;
            if (int err = dptbl_write(table)) return fail(err);
            return 0;
        }
        default:
            return fail(EINVAL);
    }
}

}  // namespace

long priocntl(int idtype, int id, int cmd, void* arg) {
    if (idtype != 0 || id != 0) return fail(EINVAL);
    if (!arg) return fail(EFAULT);
    switch (cmd) {
        case PC_GETCID: {
            auto* info = static_cast<pcinfo_t*>(arg);
            // The comparison stops after PC_CLNMSZ characters, so a name that fills its array
            // without a terminator is not read past its end.
            if (std::strncmp(info->pc_clname, "RT", PC_CLNMSZ) != 0) return fail(EINVAL);
            info->pc_cid = RT_CLASS_ID;
            std::memset(info->pc_clinfo, 0, sizeof info->pc_clinfo);
            info->pc_clinfo[0] = 59;  // highest real-time user priority
            return RT_CLASS_ID;
        }
        case PC_ADMIN: {
            auto* adm = static_cast<pcadmin_t*>(arg);
            // The class ID has to be the one PC_GETCID reports. A null pc_cladmin passes here and
            // gets its EFAULT from rt_admin.
            if (adm->pc_cid != RT_CLASS_ID) return fail(EINVAL);
            return rt_admin(static_cast<rtadmin_t*>(adm->pc_cladmin));
        }
        default:
            return fail(EINVAL);
    }
}

}  // namespace priocntl_layer
