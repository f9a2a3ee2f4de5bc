// Login entries of the utmpx database, selected and turned into the reply records of
// the two protocol versions.
#pragma once

#include <utmpx.h>

#include <cstddef>
#include <vector>

#include "seatwatchd/rusers_proto.h"
#include "seatwatchd/settings.h"

namespace seatwatchd {

// The version-2 reply's limit on records.
inline constexpr unsigned max_v2_entries = MAXUSERS;

// What a walk of the database does with each selected entry.
enum class fill_kind {
    count = 0,     // only counts
    version2 = 2,  // a newly allocated record into the next slot of `v2`
    version3 = 3,  // the next record of `v3`
};

// Where a walk puts its records: v2 has at least `max` slots, v3 at least `max`
// records (both untouched by a counting walk).
struct fill_target {
    utmpidlearr* v2 = nullptr;
    utmp_array* v3 = nullptr;
};

// Walks the database from its start and returns the number of selected entries it
// processed, stopping once `max` were processed when `max` is not 0.  `all` selects
// every entry with a line and a user name, otherwise only user processes whose exit
// status is not 2.  A record or string that cannot be allocated is logged and ends the
// walk, so that the reply holds what was filled before it.
unsigned getutmpx_3(const settings& s, bool all, fill_kind kind, unsigned max,
                    const fill_target& to = {});
// The same walk over entries already read, so that one reading serves every walk of a
// request.
unsigned getutmpx_3(const settings& s, const std::vector<utmpx>& logins, bool all, fill_kind kind,
                    unsigned max, const fill_target& to = {});

// The database's entries as they are now: read through the C library, or those of the
// last reading while the file has not changed since (valid until the next call).
const std::vector<utmpx>& current_logins(const settings& s);

// A newly allocated, terminated copy of at most `length` characters of `text`; null
// (logged) when memory runs out.
char* s_malodup(const char* text, size_t length);

// Frees the three strings of a version-3 record.
void free_ua_entry(rusers_utmp* record);

}  // namespace seatwatchd
