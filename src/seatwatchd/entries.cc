// The walk over the utmpx database that counts and fills reply records.
#include "seatwatchd/entries.h"

#include <syslog.h>
#include <utmpx.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "seatwatchd/idle.h"
#include "seatwatchd/login_snapshot.h"

namespace seatwatchd {
namespace {

// Turns login entries into reply records of version 2 or 3, or only counts them. getutmpx_3 takes
// the entries from current_logins or from its caller, drops those that selected refuses and hands
// the rest to fill_v2 or fill_v3, which allocate memory and take idle times through one shared
// device_times. Text fields of utmpx may lack a terminating NUL, so their sizes bound the reads.
constexpr size_t user_length = sizeof(utmpx::ut_user);
constexpr size_t line_length = sizeof(utmpx::ut_line);
constexpr size_t host_length = sizeof(utmpx::ut_host);
constexpr short exit_status_skipped = 2;

// The devices' access times, shared by the walks of every request.
device_times& devices() {
    static device_times times;
    return times;
}

bool selected(const utmpx& e, bool all) {
    // An entry without a line or a user is dropped even when `all` is set.
    if (e.ut_line[0] == '\0' || e.ut_user[0] == '\0') return false;
    if (all) return true;
    return e.ut_type == USER_PROCESS && e.ut_exit.e_exit != exit_status_skipped;
}

// strncpy into a fixed field: at most N characters, NUL-padded, not terminated when full.
template <size_t N>
void copy_field(char (&field)[N], const char* text) {
    // With N = 8, "abc" copies three bytes and clears five, while a ten-character text loses its
    // last two.
    size_t n = strnlen(text, N);
    std::memcpy(field, text, n);
    std::memset(field + n, 0, N - n);
}

// Fills a newly allocated version-2 record into `slot`; false when out of memory.
bool fill_v2(const settings& s, const utmpx& e, time_t now, utmpidle** slot) {
    // On success the caller owns this record; on failure `slot` is left untouched.
    auto* r = static_cast<utmpidle*>(std::calloc(1, sizeof(utmpidle)));
    if (!r) {
        syslog(LOG_ERR, "out of memory for a version 2 record");
        return false;
    }
    copy_field(r->ui_utmp.ut_line, e.ut_line);
    copy_field(r->ui_utmp.ut_name, e.ut_user);
    copy_field(r->ui_utmp.ut_host, e.ut_host);
    r->ui_utmp.ut_time = e.ut_tv.tv_sec;
    r->ui_idle = line_idle(s, e.ut_line, line_length, now, &devices());
    *slot = r;
    return true;
}

// Fills a version-3 record; false (with nothing left allocated) when out of memory.
bool fill_v3(const settings& s, const utmpx& e, time_t now, rusers_utmp* r) {
    r->ut_user = s_malodup(e.ut_user, user_length);
    r->ut_line = s_malodup(e.ut_line, line_length);
    r->ut_host = s_malodup(e.ut_host, strnlen(e.ut_host, host_length));
    // One check after all three copies is enough, since free ignores the null ones.
    if (!r->ut_user || !r->ut_line || !r->ut_host) {
        free_ua_entry(r);
        return false;
    }
    r->ut_type = e.ut_type;
    r->ut_time = e.ut_tv.tv_sec;
    r->ut_idle = line_idle(s, e.ut_line, line_length, now, &devices());
    return true;
}

}  // namespace

const std::vector<utmpx>& current_logins(const settings& s) {
    static login_snapshot database;
    return database.entries(s.utmpx_file);
}

unsigned getutmpx_3(const settings& s, bool all, fill_kind kind, unsigned max,
                    const fill_target& to) {
    return getutmpx_3(s, current_logins(s), all, kind, max, to);
}

unsigned getutmpx_3(const settings& s, const std::vector<utmpx>& logins, bool all, fill_kind kind,
                    unsigned max, const fill_target& to) {
    // The clock is read once, so that all idle times of a reply are measured against the same
    // moment.
    time_t now = time(nullptr);
    unsigned n = 0;
    for (const utmpx& e : logins) {
        if (!selected(e, all)) continue;
        // A failed allocation ends the walk, and n then counts only the complete records, in slots
        // 0 to n - 1.
        if (kind == fill_kind::version2 && !fill_v2(s, e, now, &to.v2->uia_arr[n])) break;
        if (kind == fill_kind::version3 && !fill_v3(s, e, now, &to.v3->utmp_array_val[n])) break;
        ++n;
        // A max of 0 means no limit; a max of 1 stops after the first selected entry.
        if (max != 0 && n >= max) break;
    }
    return n;
}

char* s_malodup(const char* text, size_t length) {
    // The extra byte holds the terminator when the text fills the whole field.
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) {
        syslog(LOG_ERR, "out of memory for a string of %zu bytes", length + 1);
        return nullptr;
    }
    size_t n = strnlen(text, length);
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

void free_ua_entry(rusers_utmp* record) {
    std::free(record->ut_user);
    std::free(record->ut_line);
    std::free(record->ut_host);
    // Cleared pointers make a second call on the same record harmless.
    record->ut_user = record->ut_line = record->ut_host = nullptr;
}

}  // namespace seatwatchd
