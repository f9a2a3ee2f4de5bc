// The usage record of a process: CPU times, creation and termination times, counts.
//
// Sources: the kernel's resource usage of an ended child (waitid with WNOWAIT
// leaves it unreaped), the kernel's task statistics over generic netlink
// (elapsed time in microseconds), and /proc/PID/stat and status.
#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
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
#include <memory>

#include "platform/grip/grip_impl.h"

namespace {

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

// A netlink socket of libmnl, closed when it goes.
struct mnl_closer {
    void operator()(mnl_socket* nl) const { mnl_socket_close(nl); }
};
using unique_mnl = std::unique_ptr<mnl_socket, mnl_closer>;

// Room for one request or answer (the task statistics are a few hundred bytes).
constexpr size_t NL_BUFFER = 8192;

// A generic netlink request of `family`: header, command `cmd`, no attributes yet.
nlmsghdr* put_request(char* buf, uint16_t family, uint8_t cmd, uint32_t seq) {
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = family;
    nlh->nlmsg_flags = NLM_F_REQUEST;
    nlh->nlmsg_seq = seq;
    auto* g = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    g->cmd = cmd;
    g->version = 1;
    return nlh;
}

// Sends the request and hands each message of the answer to `cb`; false when the
// exchange fails or the kernel answers with an error.
bool exchange(mnl_socket* nl, const nlmsghdr* req, mnl_cb_t cb, void* data) {
    if (mnl_socket_sendto(nl, req, req->nlmsg_len) < 0) return false;
    alignas(nlmsghdr) char buf[NL_BUFFER];
    ssize_t n;
    do n = mnl_socket_recvfrom(nl, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    return mnl_cb_run(buf, static_cast<size_t>(n), req->nlmsg_seq, mnl_socket_get_portid(nl), cb,
                      data) >= MNL_CB_STOP;
}

// The first attribute of type `type` among a message's attributes (after the generic
// header) or a nested attribute's; null when there is none or the list is damaged.
struct attr_search {
    uint16_t type;
    const nlattr* found = nullptr;
};

int take_attr(const nlattr* a, void* data) {
    auto* s = static_cast<attr_search*>(data);
    if (mnl_attr_get_type(a) != s->type) return MNL_CB_OK;
    s->found = a;
    return MNL_CB_STOP;
}

const nlattr* message_attr(const nlmsghdr* nlh, uint16_t type) {
    attr_search s{type};
    return mnl_attr_parse(nlh, sizeof(genlmsghdr), take_attr, &s) >= MNL_CB_STOP ? s.found
                                                                                 : nullptr;
}

const nlattr* nested_attr(const nlattr* nest, uint16_t type) {
    attr_search s{type};
    return mnl_attr_parse_nested(nest, take_attr, &s) >= MNL_CB_STOP ? s.found : nullptr;
}

// The generic netlink family of the task statistics, 0 when the kernel has none.
uint16_t taskstats_family(mnl_socket* nl, uint32_t seq) {
    alignas(nlmsghdr) char buf[NL_BUFFER];
    nlmsghdr* req = put_request(buf, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, seq);
    mnl_attr_put_strz(req, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME);
    uint16_t family = 0;
    auto on_answer = [](const nlmsghdr* nlh, void* data) {
        const nlattr* id = message_attr(nlh, CTRL_ATTR_FAMILY_ID);
        if (id && mnl_attr_validate(id, MNL_TYPE_U16) >= 0)
            *static_cast<uint16_t*>(data) = mnl_attr_get_u16(id);
        return MNL_CB_OK;
    };
    return exchange(nl, req, on_answer, &family) ? family : 0;
}

// The task statistics of one task; false when the kernel gives none.
bool task_stats(pid_t pid, taskstats* out) {
    unique_mnl nl(mnl_socket_open2(NETLINK_GENERIC, SOCK_CLOEXEC));
    if (!nl || mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) return false;
    timeval tv{1, 0};
    setsockopt(mnl_socket_get_fd(nl.get()), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto seq = static_cast<uint32_t>(time(nullptr));
    uint16_t family = taskstats_family(nl.get(), seq);
    if (family == 0) return false;

    alignas(nlmsghdr) char buf[NL_BUFFER];
    nlmsghdr* req = put_request(buf, family, TASKSTATS_CMD_GET, seq + 1);
    mnl_attr_put_u32(req, TASKSTATS_CMD_ATTR_PID, static_cast<uint32_t>(pid));
    struct answer {
        taskstats* out;
        bool whole = false;  // the record holds at least the CPU times
    } a{out};
    auto on_answer = [](const nlmsghdr* nlh, void* data) {
        auto* a = static_cast<answer*>(data);
        const nlattr* aggr = message_attr(nlh, TASKSTATS_TYPE_AGGR_PID);
        const nlattr* st = aggr ? nested_attr(aggr, TASKSTATS_TYPE_STATS) : nullptr;
        if (!st) return MNL_CB_OK;
        size_t len = mnl_attr_get_payload_len(st);
        std::memset(a->out, 0, sizeof *a->out);
        std::memcpy(a->out, mnl_attr_get_payload(st), len < sizeof *a->out ? len : sizeof *a->out);
        a->whole = len >= offsetof(taskstats, ac_stime) + sizeof a->out->ac_stime;
        return MNL_CB_OK;
    };
    return exchange(nl.get(), req, on_answer, &a) && a.whole;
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
