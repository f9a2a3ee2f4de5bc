// Answers the remote-users procedures from the utmpx database.
#include "seatwatchd/service.h"

#include <syslog.h>

#include <cstdlib>

#include "seatwatchd/entries.h"

namespace seatwatchd {

bool rusers_active = false;
bool rusers_busy = false;
void (*rusers_answered)(int fd) = nullptr;

namespace {

settings service_settings;

// The version-3 reply.  Between requests its count holds the array's capacity, and
// used_array_len the number of records whose strings the last reply left allocated.
utmp_array utmp_array_res;
unsigned used_array_len = 0;

// Clears the busy flag however the procedure returns.
struct busy_guard {
    busy_guard() { rusers_busy = true; }
    ~busy_guard() { rusers_busy = false; }
    // A copy's destructor would clear the flag while the request is still being answered.
    busy_guard(const busy_guard&) = delete;
    busy_guard& operator=(const busy_guard&) = delete;
};

void reply(SVCXPRT* transport, xdrproc_t encode, void* result) {
    // A failed send is only logged, so callers carry on with their cleanup either way.
    if (!svc_sendreply(transport, encode, static_cast<char*>(result)))
        syslog(LOG_ERR, "svc_sendreply failed");
}

void answer_count(SVCXPRT* transport) {
    u_long n = getutmpx_3(service_settings, false, fill_kind::count, 0);
    reply(transport, as_xdrproc(xdr_u_long), &n);
}

void answer_v2(SVCXPRT* transport, bool all) {
    auto** slots = static_cast<utmpidle**>(std::calloc(max_v2_entries, sizeof(utmpidle*)));
    if (!slots) {
        syslog(LOG_ERR, "out of memory for the version 2 reply");
        svcerr_systemerr(transport);
        return;
    }
    utmpidlearr res{slots, 0};
    fill_target to;
    to.v2 = &res;
    res.uia_cnt = int(getutmpx_3(service_settings, all, fill_kind::version2, max_v2_entries, to));
    reply(transport, as_xdrproc(xdr_utmpidlearr), &res);
    // The reply is already encoded here; each record is its own allocation and goes before the
    // slot array.
    for (int i = 0; i < res.uia_cnt; ++i) std::free(slots[i]);
    std::free(slots);
}

void answer_v3(SVCXPRT* transport, bool all) {
    for (unsigned i = 0; i < used_array_len; ++i) free_ua_entry(&utmp_array_res.utmp_array_val[i]);
    used_array_len = 0;

    const std::vector<utmpx>& logins = current_logins(service_settings);
    unsigned capacity = utmp_array_res.utmp_array_len;
    unsigned count = getutmpx_3(service_settings, logins, all, fill_kind::count, 0);
    if (count > capacity) {
        std::free(utmp_array_res.utmp_array_val);
        utmp_array_res.utmp_array_val =
            static_cast<rusers_utmp*>(std::calloc(count, sizeof(rusers_utmp)));
        utmp_array_res.utmp_array_len = capacity = 0;
        if (!utmp_array_res.utmp_array_val) {
            syslog(LOG_ERR, "out of memory for %u version 3 records", count);
            return;
        }
        capacity = count;
    }
    // A walk bounded by 0 would be unbounded: with nothing to list there is no fill.
    fill_target to;
    to.v3 = &utmp_array_res;
    unsigned filled =
        count ? getutmpx_3(service_settings, logins, all, fill_kind::version3, count, to) : 0;
    used_array_len = filled;
    utmp_array_res.utmp_array_len = filled;
    reply(transport, as_xdrproc(xdr_utmp_array), &utmp_array_res);
    utmp_array_res.utmp_array_len = capacity;
}

void dispatch(svc_req* request, SVCXPRT* transport) {
    switch (request->rq_proc) {
        case NULLPROC: {
            busy_guard busy;
            reply(transport, as_xdrproc(xdr_void), nullptr);
            return;
        }
        case RUSERSPROC_NUM: {
            busy_guard busy;
            answer_count(transport);
            return;
        }
        case RUSERSPROC_NAMES:
        case RUSERSPROC_ALLNAMES: {
            busy_guard busy;
            bool all = request->rq_proc == RUSERSPROC_ALLNAMES;
            if (request->rq_vers == RUSERSVERS_IDLE)
                answer_v2(transport, all);
            else
                answer_v3(transport, all);
            return;
        }
        default:
            svcerr_noproc(transport);
            return;
    }
}

}  // namespace

void service_configure(const settings& s) {
    service_settings = s;
}

void rusers_service(svc_req* request, SVCXPRT* transport) {
    rusers_active = true;
    dispatch(request, transport);
    if (rusers_answered) rusers_answered(transport->xp_fd);
}

void service_release() {
    for (unsigned i = 0; i < used_array_len; ++i) free_ua_entry(&utmp_array_res.utmp_array_val[i]);
    used_array_len = 0;
    std::free(utmp_array_res.utmp_array_val);
    // Emptying the reply makes a second release harmless and lets a later request allocate afresh.
    utmp_array_res = {};
}

}  // namespace seatwatchd
