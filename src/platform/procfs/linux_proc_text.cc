// Parsers of /proc/PID/stat and /proc/PID/status text.
#include "platform/procfs/linux_proc_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/handle/unique_fd.h"

namespace procfs {
namespace {

// A cursor over space-separated numeric fields.
struct fields {
    // The next character to look at; next() moves it forward and leaves it on the blank or newline
    // that ended the last token.
    const char* p;
    const char* end;

    // Cuts the next run of characters free of blanks and newlines into `tok`, a view into the text
    // and not a copy. A true result means at least one character, so callers may look at tok[0].
    // On false `tok` keeps its old value.
    bool next(std::string_view& tok) {
        while (p < end && *p == ' ') ++p;
        // A newline ends the record and is not stepped over, so later calls return false too and
        // no field is taken from a following line.
        if (p >= end || *p == '\n') return false;
        const char* s = p;
        while (p < end && *p != ' ' && *p != '\n') ++p;
        tok = std::string_view(s, p - s);
        return true;
    }
};

// Reads leading decimal digits and stops at the first other character: "1728 kB" gives 1728, while
// "" and "x" give 0. A caller that must tell a missing number from 0 has to check the first
// character itself. Values past 64 bits wrap around.
uint64_t to_u64(std::string_view t) {
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// Wraps like the kernel's own two's-complement text; never overflows a signed type.
int64_t to_i64(std::string_view t) {
    // The negation is done unsigned, so the lowest value works: "-9223372036854775808" reads as
    // 2^63, 0 - 2^63 is again 2^63, and the cast makes that INT64_MIN.
    if (!t.empty() && t[0] == '-') return static_cast<int64_t>(0 - to_u64(t.substr(1)));
    return static_cast<int64_t>(to_u64(t));
}

// Needed before to_u64, which would stop at the tab after a status key and give 0.
std::string_view skip_blanks(std::string_view v) {
    while (!v.empty() && (v[0] == '\t' || v[0] == ' ')) v.remove_prefix(1);
    return v;
}

int32_t i32(std::string_view t) {
    return static_cast<int32_t>(to_i64(t));
}

// The last field the records need.
constexpr int LAST_STAT_FIELD = 52;

// Stores field number `field` (as proc(5) counts them) of a stat line, when it is one the
// records need.
void store_stat_field(int field, std::string_view t, stat_fields& out) {
    // Text that may carry a minus sign goes through to_i64, even where the target is unsigned:
    // to_u64 would stop at the '-' and give 0. Numbers without a case are skipped, but the caller
    // still counts them, so the later ones keep their places.
    switch (field) {
        case 4:
            out.ppid = static_cast<int32_t>(to_i64(t));
            break;
        case 5:
            out.pgrp = static_cast<int32_t>(to_i64(t));
            break;
        case 6:
            out.session = static_cast<int32_t>(to_i64(t));
            break;
        case 7:
            // The bits are what counts here: a device number printed as negative keeps its 32-bit
            // pattern through the signed parse and the cast.
            out.tty_nr = static_cast<uint32_t>(to_i64(t));
            break;
        case 9:
            out.flags = static_cast<uint32_t>(to_u64(t));
            break;
        case 10:
            out.minflt = to_u64(t);
            break;
        case 12:
            out.majflt = to_u64(t);
            break;
        case 14:
            out.utime = to_u64(t);
            break;
        case 15:
            out.stime = to_u64(t);
            break;
        case 16:
            out.cutime = static_cast<uint64_t>(to_i64(t));
            break;
        case 17:
            out.cstime = static_cast<uint64_t>(to_i64(t));
            break;
        case 18:
            out.priority = to_i64(t);
            break;
        case 19:
            out.nice = to_i64(t);
            break;
        case 20:
            out.num_threads = to_i64(t);
            break;
        case 22:
            out.starttime = to_u64(t);
            break;
        case 23:
            out.vsize = to_u64(t);
            break;
        case 24:
            out.rss = to_i64(t);
            break;
        case 28:
            out.startstack = to_u64(t);
            break;
        case 35:
            out.wchan = to_u64(t);
            break;
        case 39:
            out.processor = static_cast<int32_t>(to_i64(t));
            break;
        case 40:
            out.rt_priority = static_cast<uint32_t>(to_u64(t));
            break;
        case 41:
            out.policy = static_cast<uint32_t>(to_u64(t));
            break;
        case 47:
            out.start_brk = to_u64(t);
            break;
        case 48:
            out.arg_start = to_u64(t);
            break;
        case 49:
            out.arg_end = to_u64(t);
            break;
        case 50:
            out.env_start = to_u64(t);
            break;
        case 51:
            out.env_end = to_u64(t);
            break;
        case 52:
            out.exit_code = static_cast<int32_t>(to_i64(t));
            break;
        default:
            break;
    }
}

// The pid and the command name of a stat line: the offset of the ')' that ends the name
// (the last one: a name may hold ") ("), or npos when the line has no "(...)".
size_t parse_stat_name(std::string_view text, stat_fields& out) {
    // In "4242 (a) (b 1 2) Z" the first '(' is at 5 and the last ')' at 15, so the name is the 9
    // bytes "a) (b 1 2".
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    // A ')' that comes before the first '(' is refused as well, since close - open - 1 would wrap
    // to a huge length.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::string_view::npos;
    // The piece before '(' still ends in a blank, which stops the number parser.
    out.pid = i32(text.substr(0, open));
    std::string_view comm = text.substr(open + 1, close - open - 1);
    // Takes at most 63 bytes, so that the terminating NUL has room in the 64-byte array.
    size_t n = comm.size() < sizeof out.comm - 1 ? comm.size() : sizeof out.comm - 1;
    std::memcpy(out.comm, comm.data(), n);
    out.comm[n] = '\0';
    return close;
}

}  // namespace

bool parse_stat(std::string_view text, stat_fields& out) {
    out = stat_fields{};
    size_t close = parse_stat_name(text, out);
    if (close == std::string_view::npos) return false;
    // Splitting at blanks starts behind the name, because blanks inside the name would shift every
    // later field number.
    fields f{text.data() + close + 1, text.data() + text.size()};
    std::string_view t;
    if (!f.next(t) || t.empty()) return false;
    out.state = t[0];
    // State is field 3.
    for (int field = 4; field <= LAST_STAT_FIELD && f.next(t); ++field)
        store_stat_field(field, t, out);
    // A line that ends early is still accepted once it has a state.
    return true;
}

// The first field is read and dropped by the first next(), the second overwrites it. The digit
// check tells "2064 x 1" from a true 0, and `pages` is left untouched on failure.
bool parse_statm_resident(std::string_view text, uint64_t& pages) {
    fields f{text.data(), text.data() + text.size()};
    std::string_view t;
    if (!f.next(t) || !f.next(t) || t.empty() || t[0] < '0' || t[0] > '9') return false;
    pages = to_u64(t);
    return true;
}

bool parse_schedstat(std::string_view text, schedstat_fields& out) {
    out = schedstat_fields{};
    fields f{text.data(), text.data() + text.size()};
    std::string_view run, wait, slices;
    // The order matters: run[0] and wait[0] may be read only after both next() calls have
    // succeeded, as the views are empty until then.
    if (!f.next(run) || !f.next(wait) || run[0] < '0' || run[0] > '9' || wait[0] < '0' ||
        wait[0] > '9')
        return false;
    out.run_ns = to_u64(run);
    out.wait_ns = to_u64(wait);
    // The third number is optional; without it `slices` stays 0.
    if (f.next(slices)) out.slices = to_u64(slices);
    return true;
}

int32_t single_cpu(std::string_view list) {
    while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.remove_suffix(1);
    // Nine digits are the limit because 999999999 fits an int32_t, while a tenth digit could
    // overflow it.
    if (list.empty() || list.size() > 9) return -1;
    for (char c : list)
        if (c < '0' || c > '9') return -1;
    return static_cast<int32_t>(to_u64(list));
}

// Goes through the text line by line and picks lines by their key, so their order does not matter
// and unknown ones are passed over. Values found before a failure stay in `out`.
bool parse_status(std::string_view text, status_fields& out) {
    out = status_fields{};
    bool uid = false, gid = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Moves past this line before it is examined, so the `continue` below cannot loop forever.
        // A last line without a newline leaves nothing.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Matches the key at the start of the line only, so "voluntary_ctxt_switches:" does not
        // match the nonvoluntary line. The colon in the key keeps "Cpus_allowed:" apart from
        // "Cpus_allowed_list:". `v` is set just on a match.
        auto value = [&](std::string_view key, std::string_view& v) {
            if (line.size() < key.size() || line.compare(0, key.size(), key) != 0) return false;
            v = line.substr(key.size());
            return true;
        };
        std::string_view v;
        if (value("Uid:", v) || value("Gid:", v)) {
            bool is_uid = line[0] == 'U';
            // Real, effective, saved, file system IDs separated by tabs.
            uint64_t ids[2] = {0, 0};
            int got = 0;
            size_t i = 0;
            // Collects the first two numbers, the real and the effective ID;
            // "\t1000\t1001\t1002\t1003" gives 1000 and 1001.
            while (got < 2 && i < v.size()) {
                while (i < v.size() && (v[i] == '\t' || v[i] == ' ')) ++i;
                size_t s = i;
                while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
                if (i == s) break;
                ids[got++] = to_u64(v.substr(s, i - s));
            }
            // A line with fewer than two numbers counts as missing: its flag stays false and,
            // unless a complete line follows, the whole parse fails.
            if (got < 2) continue;
            if (is_uid) {
                out.uid = static_cast<uint32_t>(ids[0]);
                out.euid = static_cast<uint32_t>(ids[1]);
                uid = true;
            } else {
                out.gid = static_cast<uint32_t>(ids[0]);
                out.egid = static_cast<uint32_t>(ids[1]);
                gid = true;
            }
        } else if (value("VmRSS:", v)) {
            size_t i = 0;
            while (i < v.size() && (v[i] == '\t' || v[i] == ' ')) ++i;
            // Without a digit here rss_kb keeps its -1, which callers tell apart from a resident
            // size of 0.
            if (i < v.size() && v[i] >= '0' && v[i] <= '9')
                out.rss_kb = static_cast<int64_t>(to_u64(v.substr(i)));
        } else if (value("voluntary_ctxt_switches:", v)) {
            out.vctx = to_u64(skip_blanks(v));
        } else if (value("nonvoluntary_ctxt_switches:", v)) {
            out.ictx = to_u64(skip_blanks(v));
        } else if (value("Cpus_allowed_list:", v)) {
            while (!v.empty() && (v[0] == '\t' || v[0] == ' ')) v.remove_prefix(1);
            out.bound_cpu = single_cpu(v);
        }
    }
    // This covers both pairs, but have_real_ids stays false; live_source::read_ids sets it after a
    // successful read.
    out.have_ids = uid && gid;
    return out.have_ids;
}

namespace {

// One read of a small /proc text file; stat lines fit well within the buffer.
int read_stat_fd(handle::unique_fd fd, stat_fields& out) {
    // This has to come first, while errno still tells why the caller's open failed.
    if (!fd) return errno;
    char buf[2048];
    ssize_t n;
    do {
        n = ::read(fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    // A process that ends between open and read makes the read fail with ESRCH; it is reported
    // like one that was already gone at the open.
    if (n < 0) return errno == ESRCH ? ENOENT : errno;
    // An empty read also ends here, as parse_stat refuses empty text.
    if (!parse_stat(std::string_view(buf, static_cast<size_t>(n)), out)) return EIO;
    return 0;
}

}  // namespace

int read_stat(int32_t pid, int32_t tid, stat_fields& out) {
    // Even two 11-character numbers give 39 characters and a NUL, so the path cannot be cut.
    char path[64];
    if (tid == 0)
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    else
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
    return read_stat_fd(handle::unique_fd(::open(path, O_RDONLY | O_CLOEXEC)), out);
}

int read_stat_at(int dirfd, stat_fields& out) {
    // Opening relative to `dirfd` keeps to the process that directory belongs to, even if its
    // number is reused. The directory descriptor stays the caller's.
    return read_stat_fd(handle::unique_fd(::openat(dirfd, "stat", O_RDONLY | O_CLOEXEC)), out);
}

}  // namespace procfs
