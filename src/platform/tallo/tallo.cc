// The library operations: a chain of record headers over a source.
#include "platform/tallo/tallo.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/tallo/sources.h"
#include "platform/tallo/tallo_be.h"

// Keeps a linked chain of record headers for the caller, filled from either this machine's figures
// or a chain file. tallo_open lists the source's records and links a header for each; tallo_read
// then fetches one record's data and tallo_write hands data back, both after finding the caller's
// pointer in the chain. tallo_chain_update lists again and replaces the whole chain when the set
// of identities differs, which frees the old headers, so pointers taken earlier must be looked up
// again. Failures leave errno and a per-thread reason.
struct tallo_record;

struct tallo_state {
    std::unique_ptr<tallo::source> src;
    // Each record has its own allocation, so header addresses handed to the caller hold even when
    // the vector itself is moved.
    std::vector<std::unique_ptr<tallo_record>> chain;
};

// A header with the storage its data points into.
struct tallo_record {
    tallo_t hdr{};
    tallo::record_image image;         // identity and the last data read
    std::vector<unsigned char> bytes;  // hdr.tl_data points here once read
    std::vector<std::string> strings;  // what string values point at
};

namespace {

thread_local std::string last_error;

// Sets errno last, since the string work before it may change errno. The -1 lets int-returning
// callers fail in one statement.
int fail(int err, std::string why) {
    last_error = std::move(why);
    errno = err;
    return -1;
}

// Cuts src to size - 1 bytes; the zero fill supplies the ending NUL. A 40-character name in the
// 31-byte tl_name keeps its first 30.
void copy_name(char* dst, size_t size, const std::string& src) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), src.size() < size ? src.size() : size - 1);
}

std::unique_ptr<tallo_record> make_record(const tallo::record_image& img) {
    auto r = std::make_unique<tallo_record>();
    r->image = img;
    // Only the identity stays in the image; tallo_read and tallo_write work on copies of it, so
    // data never builds up here.
    r->image.data.clear();
    r->image.named.clear();
    copy_name(r->hdr.tl_module, sizeof r->hdr.tl_module, img.module);
    copy_name(r->hdr.tl_name, sizeof r->hdr.tl_name, img.name);
    copy_name(r->hdr.tl_class, sizeof r->hdr.tl_class, img.cls);
    r->hdr.tl_instance = img.instance;
    r->hdr.tl_type = img.type;
    r->hdr.tl_crtime = img.crtime;
    return r;
}

void link_chain(tallo_ctl_t* tc, std::vector<std::unique_ptr<tallo_record>> chain) {
    for (size_t i = 0; i < chain.size(); i++)
        chain[i]->hdr.tl_next = i + 1 < chain.size() ? &chain[i + 1]->hdr : nullptr;
    // Assigning frees the previous records. The tl_next links set above survive, because the move
    // transfers the owning pointers and not the headers.
    tc->tc_state->chain = std::move(chain);
    tc->tc_chain = tc->tc_state->chain.empty() ? nullptr : &tc->tc_state->chain[0]->hdr;
}

// Compares addresses only and never dereferences tp, so a foreign pointer yields null instead of
// being read.
tallo_record* find_record(tallo_ctl_t* tc, const tallo_t* tp) {
    if (!tc || !tc->tc_state || !tp) return nullptr;
    for (auto& r : tc->tc_state->chain)
        if (&r->hdr == tp) return r.get();
    return nullptr;
}

// Lays named values out as 48-byte entries; strings point into r.strings.
void encode_named(tallo_record& r, const std::vector<tallo::named_value>& values) {
    r.strings.clear();
    // Entries hold c_str() pointers into this vector. Without the reserve, growth could relocate
    // short strings and leave earlier entries dangling.
    r.strings.reserve(values.size());
    r.bytes.assign(values.size() * TALLO_NAMED_SIZE, 0);
    for (size_t i = 0; i < values.size(); i++) {
        const auto& v = values[i];
        unsigned char* e = r.bytes.data() + i * TALLO_NAMED_SIZE;
        // At most 30 bytes of name are copied, so byte 30 stays zero as terminator and byte 31 is
        // free for the type.
        std::memcpy(e, v.name.data(), v.name.size() < 30 ? v.name.size() : 30);
        e[31] = v.type;
        switch (v.type) {
            case TALLO_DATA_CHAR:
                std::memcpy(e + 32, v.text.data(), v.text.size() < 16 ? v.text.size() : 16);
                break;
            case TALLO_DATA_INT32:
            case TALLO_DATA_UINT32:
                tallo::put_be32(e + 32, static_cast<uint32_t>(v.bits));
                break;
            case TALLO_DATA_STRING: {
                const char* p = nullptr;
                if (!v.null_string) {
                    r.strings.push_back(v.text);
                    p = r.strings.back().c_str();
                    // The length counts the NUL: "abc" is stored as 4. A null string skips this,
                    // keeping a null pointer and length 0.
                    tallo::put_be32(e + 40, static_cast<uint32_t>(v.text.size() + 1));
                }
                std::memcpy(e + 32, &p, sizeof p);
                break;
            }
            default:
                tallo::put_be64(e + 32, v.bits);
                break;
        }
    }
}

// Reads named values back out of a caller's entries.
std::vector<tallo::named_value> decode_named(const unsigned char* data, uint32_t n) {
    std::vector<tallo::named_value> values(n);
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char* e = data + i * TALLO_NAMED_SIZE;
        auto& v = values[i];
        v.name.assign(reinterpret_cast<const char*>(e),
                      strnlen(reinterpret_cast<const char*>(e), 30));
        v.type = e[31];
        switch (v.type) {
            case TALLO_DATA_CHAR:
                // Takes all 16 bytes, trailing zeros included, because a character value need not
                // end in a NUL.
                v.text.assign(reinterpret_cast<const char*>(e + 32), 16);
                break;
            case TALLO_DATA_INT32:
            case TALLO_DATA_UINT32:
                v.bits = tallo::get_be32(e + 32);
                break;
            case TALLO_DATA_STRING: {
                const char* p = nullptr;
                std::memcpy(&p, e + 32, sizeof p);
                uint32_t len = tallo::get_be32(e + 40);
                if (!p)
                    v.null_string = true;
                else
                    v.text.assign(p, len ? len - 1 : 0);
                break;
            }
            default:
                v.bits = tallo::get_be64(e + 32);
                break;
        }
    }
    return values;
}

std::vector<std::unique_ptr<tallo_record>> build_chain(
    const std::vector<tallo::record_image>& images) {
    std::vector<std::unique_ptr<tallo_record>> chain;
    chain.reserve(images.size());
    for (const auto& img : images) chain.push_back(make_record(img));
    return chain;
}

// The records' identities in a fixed order, so that the set compares whatever the order.
std::vector<std::string> identities(const std::vector<const tallo::record_image*>& recs) {
    std::vector<std::string> ids;
    ids.reserve(recs.size());
    for (const auto* r : recs) {
        std::string id = r->module;
        // The NUL separators keep neighbouring fields apart: without them, instance 1 with name
        // "1x" and instance 11 with name "x" would give the same key. Class and creation time are
        // not part of the identity.
        id += '\0';
        id += std::to_string(r->instance);
        id += '\0';
        id += r->name;
        id += '\0';
        id += static_cast<char>(r->type);
        ids.push_back(std::move(id));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Duplicates count, since the sorted lists are compared element by element. A mere change of order
// is no change.
bool same_set(const std::vector<std::unique_ptr<tallo_record>>& chain,
              const std::vector<tallo::record_image>& images) {
    if (chain.size() != images.size()) return false;
    std::vector<const tallo::record_image*> a, b;
    for (const auto& r : chain) a.push_back(&r->image);
    for (const auto& r : images) b.push_back(&r);
    return identities(a) == identities(b);
}

}  // namespace

tallo_ctl_t* tallo_open() {
    std::unique_ptr<tallo::source> src;
    const char* file = std::getenv("TALLO_CHAIN_FILE");
    // An empty variable counts as unset and selects the live source.
    if (file && *file)
        src = tallo::make_chain_file_source(file);
    else
        src = tallo::make_live_source();
    std::vector<tallo::record_image> images;
    std::string err;
    // The handle is allocated only after the listing succeeds, so a failure here has no handle to
    // free.
    if (int e = src->list(images, err)) {
        fail(e, err);
        return nullptr;
    }
    auto* tc = new tallo_ctl_t{};
    tc->tc_state = new tallo_state{};
    tc->tc_state->src = std::move(src);
    // Ids start at 1 because tallo_chain_update returns 0 for "unchanged".
    tc->tc_chain_id = 1;
    link_chain(tc, build_chain(images));
    return tc;
}

int tallo_chain_update(tallo_ctl_t* tc) {
    if (!tc || !tc->tc_state) return fail(EINVAL, "no handle");
    std::vector<tallo::record_image> images;
    std::string err;
    // Listing comes before any change to the handle, so on failure the old chain stays usable.
    if (int e = tc->tc_state->src->list(images, err)) return fail(e, err);
    // The fresh images are dropped here, so existing headers keep their addresses, data and
    // creation times.
    if (same_set(tc->tc_state->chain, images)) return 0;
    link_chain(tc, build_chain(images));
    if (++tc->tc_chain_id <= 0) tc->tc_chain_id = 1;
    return tc->tc_chain_id;
}

tallo_t* tallo_lookup(tallo_ctl_t* tc, const char* module, int instance, const char* name) {
    if (!tc || !tc->tc_state) {
        fail(EINVAL, "no handle");
        return nullptr;
    }
    for (auto& r : tc->tc_state->chain) {
        // Matches against the full names in the image, not the possibly shortened header copies.
        // The first match in chain order wins.
        if (module && r->image.module != module) continue;
        if (instance != -1 && r->image.instance != instance) continue;
        if (name && r->image.name != name) continue;
        return &r->hdr;
    }
    fail(ENOENT, "no such record");
    return nullptr;
}

int tallo_read(tallo_ctl_t* tc, tallo_t* tp, void* buf) {
    tallo_record* r = find_record(tc, tp);
    if (!r) return fail(EINVAL, "not a record of this chain");
    // Fetching into a copy leaves the header and its earlier data untouched if the source fails.
    tallo::record_image img = r->image;
    std::string err;
    if (int e = tc->tc_state->src->fetch(img, err)) return fail(e, err);
    if (img.type == TALLO_TYPE_NAMED) {
        // Rebuilds the record's bytes and strings, so data pointers from an earlier read of this
        // record end here. Three values give 144 bytes.
        encode_named(*r, img.named);
        r->hdr.tl_ndata = static_cast<uint32_t>(img.named.size());
    } else {
        r->bytes = std::move(img.data);
        r->hdr.tl_ndata = img.ndata;
    }
    r->hdr.tl_data_size = static_cast<uint32_t>(r->bytes.size());
    r->hdr.tl_data = r->bytes.empty() ? nullptr : r->bytes.data();
    r->hdr.tl_snaptime = tallo::monotonic_ns();
    // No size is passed in, so buf must have room for the whole data. String entries copied there
    // still point into this record's own strings.
    if (buf && !r->bytes.empty()) std::memcpy(buf, r->bytes.data(), r->bytes.size());
    return 0;
}

int tallo_write(tallo_ctl_t* tc, tallo_t* tp, void* buf) {
    tallo_record* r = find_record(tc, tp);
    if (!r) return fail(EINVAL, "not a record of this chain");
    // With buf given, the count and size still come from the header, so the caller sets tl_ndata
    // and tl_data_size to describe buf.
    const auto* data = static_cast<const unsigned char*>(buf ? buf : tp->tl_data);
    if (!data && tp->tl_data_size) return fail(EINVAL, "no data to write");
    tallo::record_image img = r->image;
    img.ndata = tp->tl_ndata;
    if (img.type == TALLO_TYPE_NAMED) {
        // Widened to 64 bits so that a large count cannot wrap and pass the check. Two values need
        // at least 96 bytes.
        if (static_cast<uint64_t>(tp->tl_ndata) * TALLO_NAMED_SIZE > tp->tl_data_size)
            return fail(EINVAL, "named data shorter than its count");
        img.named = decode_named(data, tp->tl_ndata);
    } else if (data) {
        img.data.assign(data, data + tp->tl_data_size);
    }
    std::string err;
    if (int e = tc->tc_state->src->store(img, err)) return fail(e, err);
    return 0;
}

int tallo_close(tallo_ctl_t* tc) {
    if (!tc) return fail(EINVAL, "no handle");
    // Frees the source and the records, so header, data and string pointers from this handle end
    // here.
    delete tc->tc_state;
    delete tc;
    return 0;
}

// Never null. The pointer holds until this thread's next failure replaces the text; a success does
// not clear it.
const char* tallo_last_error() {
    return last_error.c_str();
}

namespace tallo {

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes before the multiplication so it runs in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace tallo
