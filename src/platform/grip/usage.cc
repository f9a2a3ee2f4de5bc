// The usage record of a process: CPU times, creation and termination times, counts.
//
// Sources: the kernel's resource usage of an ended child (waitid with WNOWAIT
// leaves it unreaped), the kernel's task statistics over generic netlink
// (elapsed time in microseconds), and /proc/PID/stat and status.
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/grip/grip_impl.h"

namespace {

using grip_detail::unique_fd;
using procfs::timestruc_t;

constexpr int64_t NSEC = 1000000000;

timestruc_t from_ns(int64_t ns) {
    return {ns / NSEC, ns % NSEC};
}

int64_t mono_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * NSEC + ts.tv_nsec;
}

// A netlink message with room for one request.
struct nl_request {
    nlmsghdr n;
    genlmsghdr g;
    char buf[256];
};

void add_attr(nl_request* req, uint16_t type, const void* data, size_t len) {
    auto* a =
        reinterpret_cast<nlattr*>(reinterpret_cast<char*>(req) + NLMSG_ALIGN(req->n.nlmsg_len));
    a->nla_type = type;
    a->nla_len = static_cast<uint16_t>(NLA_HDRLEN + len);
    std::memcpy(reinterpret_cast<char*>(a) + NLA_HDRLEN, data, len);
    req->n.nlmsg_len = NLMSG_ALIGN(req->n.nlmsg_len) + NLA_ALIGN(a->nla_len);
}

// Sends one request and receives the answer into buf; its length or -1.
ssize_t exchange(int fd, nl_request* req, char* buf, size_t size) {
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    if (sendto(fd, req, req->n.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return -1;
    ssize_t n;
    do n = recv(fd, buf, size, 0);
    while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(NLMSG_HDRLEN)) return -1;
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    if (h->nlmsg_type == NLMSG_ERROR || !NLMSG_OK(h, static_cast<unsigned>(n))) return -1;
    return n;
}

// Walks the attributes of a generic netlink answer (or of a nested attribute).
const nlattr* find_attr(const char* start, size_t len, uint16_t type) {
    size_t off = 0;
    while (off + NLA_HDRLEN <= len) {
        auto* a = reinterpret_cast<const nlattr*>(start + off);
        if (a->nla_len < NLA_HDRLEN || off + a->nla_len > len) return nullptr;
        if ((a->nla_type & NLA_TYPE_MASK) == type) return a;
        off += NLA_ALIGN(a->nla_len);
    }
    return nullptr;
}

// The task statistics of one task; false when the kernel gives none.
bool task_stats(pid_t pid, taskstats* out) {
    unique_fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
    if (!fd) return false;
    timeval tv{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    alignas(nlmsghdr) char buf[8192];
    nl_request req{};
    req.n.nlmsg_len = NLMSG_LENGTH(GENL_HDRLEN);
    req.n.nlmsg_type = GENL_ID_CTRL;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.g.cmd = CTRL_CMD_GETFAMILY;
    req.g.version = 1;
    add_attr(&req, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME, sizeof TASKSTATS_GENL_NAME);
    ssize_t n = exchange(fd.get(), &req, buf, sizeof buf);
    if (n < 0) return false;
    const char* attrs = buf + NLMSG_HDRLEN + GENL_HDRLEN;
    size_t attrs_len = static_cast<size_t>(n) - NLMSG_HDRLEN - GENL_HDRLEN;
    const nlattr* id = find_attr(attrs, attrs_len, CTRL_ATTR_FAMILY_ID);
    if (!id) return false;
    uint16_t family;
    std::memcpy(&family, reinterpret_cast<const char*>(id) + NLA_HDRLEN, sizeof family);

    req = nl_request{};
    req.n.nlmsg_len = NLMSG_LENGTH(GENL_HDRLEN);
    req.n.nlmsg_type = family;
    req.n.nlmsg_flags = NLM_F_REQUEST;
    req.g.cmd = TASKSTATS_CMD_GET;
    req.g.version = 1;
    uint32_t p = static_cast<uint32_t>(pid);
    add_attr(&req, TASKSTATS_CMD_ATTR_PID, &p, sizeof p);
    n = exchange(fd.get(), &req, buf, sizeof buf);
    if (n < 0) return false;
    attrs = buf + NLMSG_HDRLEN + GENL_HDRLEN;
    attrs_len = static_cast<size_t>(n) - NLMSG_HDRLEN - GENL_HDRLEN;
    const nlattr* aggr = find_attr(attrs, attrs_len, TASKSTATS_TYPE_AGGR_PID);
    if (!aggr) return false;
    const nlattr* st = find_attr(reinterpret_cast<const char*>(aggr) + NLA_HDRLEN,
                                 aggr->nla_len - NLA_HDRLEN, TASKSTATS_TYPE_STATS);
    if (!st) return false;
    size_t len = st->nla_len - NLA_HDRLEN;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out, reinterpret_cast<const char*>(st) + NLA_HDRLEN,
                len < sizeof *out ? len : sizeof *out);
    return len >= offsetof(taskstats, ac_stime) + sizeof out->ac_stime;
}

unsigned long long status_count(const std::string& status, const char* key) {
    size_t at = status.find(key);
    return at == std::string::npos
               ? 0
               : std::strtoull(status.c_str() + at + std::strlen(key), nullptr, 10);
}

}  // namespace

int grip_get_usage(pid_t pid, grip_rec::prusage_t* u) {
    procfs::stat_fields st;
    if (int e = procfs::read_stat(pid, 0, st); e != 0) {
        errno = e;
        return -1;
    }
    std::memset(u, 0, sizeof *u);
    long hz = sysconf(_SC_CLK_TCK);
    auto ticks_ns = [hz](uint64_t t) { return static_cast<int64_t>(t) * (NSEC / hz); };
    bool ended = st.state == 'Z' || st.state == 'X';
    u->pr_count = static_cast<int32_t>(st.num_threads);

    // Creation: the task statistics' elapsed time is exact to the microsecond;
    // stat's start time only to the clock tick. The time stamp is taken right
    // after the kernel measured the elapsed time.
    int64_t create = 0, now = 0;
    taskstats ts;
    if (task_stats(pid, &ts)) {
        now = mono_now_ns();
        create = now - static_cast<int64_t>(ts.ac_etime) * 1000;
    } else {
        now = mono_now_ns();
        timespec boot, mono;
        clock_gettime(CLOCK_BOOTTIME, &boot);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        int64_t suspended = (boot.tv_sec - mono.tv_sec) * NSEC + (boot.tv_nsec - mono.tv_nsec);
        create = ticks_ns(st.starttime) - suspended;
    }
    u->pr_tstamp = from_ns(now);
    u->pr_create = from_ns(create);
    u->pr_term = ended ? u->pr_tstamp : timestruc_t{0, 0};
    u->pr_rtime = from_ns(now - create);

    // CPU times: an ended child of ours gives the kernel's figures at reaping.
    siginfo_t info{};
    rusage ru{};
    long r = syscall(SYS_waitid, P_PID, pid, &info, WEXITED | WNOWAIT | WNOHANG, &ru);
    if (r == 0 && info.si_pid == pid) {
        u->pr_utime = from_ns(ru.ru_utime.tv_sec * NSEC + ru.ru_utime.tv_usec * 1000);
        u->pr_stime = from_ns(ru.ru_stime.tv_sec * NSEC + ru.ru_stime.tv_usec * 1000);
        u->pr_minf = static_cast<uint64_t>(ru.ru_minflt);
        u->pr_majf = static_cast<uint64_t>(ru.ru_majflt);
        u->pr_inblk = static_cast<uint64_t>(ru.ru_inblock);
        u->pr_oublk = static_cast<uint64_t>(ru.ru_oublock);
        u->pr_vctx = static_cast<uint64_t>(ru.ru_nvcsw);
        u->pr_ictx = static_cast<uint64_t>(ru.ru_nivcsw);
        return 0;
    }
    u->pr_utime = from_ns(ticks_ns(st.utime));
    u->pr_stime = from_ns(ticks_ns(st.stime));
    u->pr_minf = st.minflt;
    u->pr_majf = st.majflt;
    std::string status;
    if (grip_detail::read_file("/proc/" + std::to_string(pid) + "/status", status)) {
        u->pr_vctx = status_count(status, "\nvoluntary_ctxt_switches:");
        u->pr_ictx = status_count(status, "\nnonvoluntary_ctxt_switches:");
    }
    return 0;
}
