// Threads that wait in vfork: the kernel lets nothing stop them before their
// child has executed a program or ended.
#include <sys/uio.h>

#include <cstdio>
#include <string>

#include "platform/grip/grip_impl.h"

namespace grip_detail {
namespace {

constexpr unsigned long long VFORK_FLAG = 0x4000;  // CLONE_VFORK

// System call numbers of the 64-bit and the 32-bit table.
struct vfork_calls {
    long long vfork, clone, clone3;
};
constexpr vfork_calls CALLS64 = {58, 56, 435};
constexpr vfork_calls CALLS32 = {190, 120, 435};

}  // namespace

bool in_vfork(pid_t pid, pid_t tid, char dmodel) {
    std::string text;
    std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall";
    if (!read_file(path, text)) return false;
    long long nr = -1;
    unsigned long long arg0 = 0;
    if (std::sscanf(text.c_str(), "%lld %llx", &nr, &arg0) != 2) return false;
    const vfork_calls& c = dmodel == procfs::PR_MODEL_ILP32 ? CALLS32 : CALLS64;
    if (nr == c.vfork) return true;
    if (nr == c.clone) return (arg0 & VFORK_FLAG) != 0;
    if (nr != c.clone3) return false;
    // clone3 takes its flags as the first word of the structure it is given.
    unsigned long long flags = 0;
    iovec local{&flags, sizeof flags}, remote{reinterpret_cast<void*>(arg0), sizeof flags};
    return process_vm_readv(tid, &local, 1, &remote, 1, 0) == sizeof flags &&
           (flags & VFORK_FLAG) != 0;
}

}  // namespace grip_detail
