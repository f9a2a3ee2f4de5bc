// The tree of hashes: module -> instance -> record name -> tied leaf, and its upkeep.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tallo/tallo_perl.h"

namespace tallo_perl {
namespace {

// Our two kinds of '~' magic, told apart by their tables.
MGVTBL tiestate_vtbl = {};
MGVTBL handle_vtbl = {};

const char stat_class[] = "Quorv::Umbrix::Tallo::_Stat";

// Fetches (creating) a key with the hash's magic suspended, so that no tie method runs.
SV** fetch_plain(pTHX_ HV* hv, const char* key, bool create) {
    // On a tied hash, hv_fetch would go to the tie methods instead of the stored entries. The flag
    // goes back on only if it was set before, so a plain hash is left as it was. With create set,
    // a missing key gets an undefined scalar, which is why get_tie can dereference the result.
    bool rmg = SvRMAGICAL(hv);
    if (rmg) SvRMAGICAL_off(hv);
    SV** svp = hv_fetch(hv, key, static_cast<I32>(std::strlen(key)), create ? 1 : 0);
    if (rmg) SvRMAGICAL_on(hv);
    return svp;
}

// Returns a borrowed pointer, with no reference count taken. A slot just created by fetch_plain is
// undefined and so gives null, which is how get_tie knows it must build that level.
HV* hash_of(SV* sv) {
    if (!sv || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) return nullptr;
    return reinterpret_cast<HV*>(SvRV(sv));
}

// The value hash a leaf is tied to, or null.
HV* tied_values(pTHX_ HV* leaf) {
    MAGIC* mg = mg_find(reinterpret_cast<SV*>(leaf), PERL_MAGIC_tied);
    return mg ? hash_of(mg->mg_obj) : nullptr;
}

HV* new_hash_in(pTHX_ SV* slot) {
    HV* hv = newHV();
    SV* rv = newRV_noinc(reinterpret_cast<SV*>(hv));
    // sv_setsv makes a second reference to the hash, and dropping rv removes the first. The slot
    // ends up as the sole owner, and the returned pointer is borrowed from it.
    sv_setsv(slot, rv);
    SvREFCNT_dec(rv);
    return hv;
}

// The keys of a hash and their values, taken before anything is deleted from it.
struct entry {
    std::string key;
    // Borrowed from the hash: usable only while the entry stays in place, unlike the key, which is
    // a copy.
    SV* value;
};
std::vector<entry> entries_of(pTHX_ HV* hv) {
    std::vector<entry> out;
    hv_iterinit(hv);
    while (HE* he = hv_iternext(hv)) {
        I32 len = 0;
        const char* k = hv_iterkey(he, &len);
        out.push_back(entry{std::string(k, static_cast<size_t>(len)), hv_iterval(hv, he)});
    }
    return out;
}

void delete_key(pTHX_ HV* hv, const std::string& key) {
    (void)hv_delete(hv, key.data(), static_cast<I32>(key.size()), G_DISCARD);
}

// Where a leaf sits: its module, instance and record-name keys.
struct leaf_path {
    // These point into the key copies held by walk_leaves, so they last only for the duration of
    // the callback.
    const std::string* module;
    const std::string* instance;
    const std::string* name;
};

// Visits every leaf below the top hash in hash order; a leaf for which fn answers true
// is deleted, and with `prune` set, instance and module hashes left empty go too.
template <class Fn>
void walk_leaves(pTHX_ HV* top, bool prune, Fn fn) {
    // Each level is walked over a snapshot, so deleting an entry cannot disturb an iterator.
    // Values that are not hash references are skipped at each level.
    for (const auto& m : entries_of(aTHX_ top)) {
        HV* instances = hash_of(m.value);
        if (!instances) continue;
        for (const auto& i : entries_of(aTHX_ instances)) {
            HV* names = hash_of(i.value);
            if (!names) continue;
            for (const auto& n : entries_of(aTHX_ names)) {
                HV* leaf = hash_of(n.value);
                if (leaf && fn(leaf_path{&m.key, &i.key, &n.key}, leaf))
                    delete_key(aTHX_ names, n.key);
            }
            // Tested after the inner loop so that removal works outward: if cpu/0/intr is the only
            // leaf, deleting it empties "0", deleting that empties "cpu", and the check below then
            // removes "cpu" from the top hash.
            if (prune && HvUSEDKEYS(names) == 0) delete_key(aTHX_ instances, i.key);
        }
        if (prune && HvUSEDKEYS(instances) == 0) delete_key(aTHX_ top, m.key);
    }
}

}  // namespace

tiestate* get_tiestate(pTHX_ HV* vals) {
    // Matching on the table's address as well as the magic type keeps '~' magic attached by other
    // code from being taken for a tiestate. The result points into the magic's own storage, so
    // callers change the state in place.
    MAGIC* mg = mg_findext(reinterpret_cast<SV*>(vals), PERL_MAGIC_ext, &tiestate_vtbl);
    return mg ? reinterpret_cast<tiestate*>(mg->mg_ptr) : nullptr;
}

// Times are nanoseconds stored as seconds: 2500000000 becomes 2.5. The class length is found by
// strlen, so tl_class must be null-terminated.
void save_identity(pTHX_ HV* vals, const tallo_t* kp) {
    (void)hv_stores(vals, "class", newSVpv(kp->tl_class, 0));
    (void)hv_stores(vals, "crtime", newSVnv(static_cast<double>(kp->tl_crtime) / 1000000000.0));
}

void init_leaf(pTHX_ HV* vals, tallo_ctl_t* ctl, tallo_t* kp) {
    save_identity(aTHX_ vals, kp);
    tiestate ts = {0, 1, ctl, kp};
    // Perl copies the sizeof ts bytes, so the local may go out of scope. Each call adds another
    // magic entry, so this belongs on a new value hash, once.
    sv_magicext(reinterpret_cast<SV*>(vals), nullptr, PERL_MAGIC_ext, &tiestate_vtbl,
                reinterpret_cast<const char*>(&ts), sizeof ts);
}

tallo_ctl_t* top_handle(pTHX_ HV* top, const char* where, bool must) {
    MAGIC* mg =
        top ? mg_findext(reinterpret_cast<SV*>(top), PERL_MAGIC_ext, &handle_vtbl) : nullptr;
    tallo_ctl_t* ctl = nullptr;
    // The magic holds the bytes of the pointer itself. After forget_handle they are zero, so a
    // closed handle and a missing one both come out as null here.
    if (mg) std::memcpy(&ctl, mg->mg_ptr, sizeof ctl);
    if (!ctl && must) croak("Quorv::Umbrix::Tallo %s: lost ~ magic", where);
    return ctl;
}

void attach_handle(pTHX_ HV* top, tallo_ctl_t* ctl) {
    sv_magicext(reinterpret_cast<SV*>(top), nullptr, PERL_MAGIC_ext, &handle_vtbl,
                reinterpret_cast<const char*>(&ctl), sizeof ctl);
}

void forget_handle(pTHX_ HV* top) {
    MAGIC* mg = mg_findext(reinterpret_cast<SV*>(top), PERL_MAGIC_ext, &handle_vtbl);
    if (mg) std::memset(mg->mg_ptr, 0, sizeof(tallo_ctl_t*));
}

bool taken_into_tree(const tallo_t* kp) {
    if (std::strncmp(kp->tl_name, "tallo_", 6) == 0) return false;
    return kp->tl_type != TALLO_TYPE_RAW || lookup_raw_tallo_fn(kp) != nullptr;
}

// Walks top{module}{instance}{name}, building what is missing. The first two levels are plain
// hashes; the third is a leaf tied to a separate value hash, which is what gets returned. A new
// value hash has no tiestate yet: until init_leaf runs on it, read_tallos, set_valid and
// prune_invalid croak.
HV* get_tie(pTHX_ HV* top, const char* module, int instance, const char* name, bool* is_new) {
    char inst[16];
    std::snprintf(inst, sizeof inst, "%d", instance);
    const char* keys[3] = {module, inst, name};
    HV* hv = top;
    for (int level = 0; level < 3; level++) {
        SV** svp = fetch_plain(aTHX_ hv, keys[level], true);
        HV* next = hash_of(*svp);
        if (next && level < 2) {
            hv = next;
            continue;
        }
        if (next) {
            HV* vals = tied_values(aTHX_ next);
            if (!vals) croak("Quorv::Umbrix::Tallo get_tie: lost P magic");
            *is_new = false;
            return vals;
        }
        next = new_hash_in(aTHX_ * svp);
        if (level < 2) {
            hv = next;
            continue;
        }
        HV* vals = newHV();
        SV* obj = newRV_noinc(reinterpret_cast<SV*>(vals));
        sv_bless(obj, gv_stashpv(stat_class, GV_ADD));
        // sv_magic takes its own reference to obj, so the decrement below leaves the tie as the
        // value hash's only owner.
        sv_magic(reinterpret_cast<SV*>(next), obj, PERL_MAGIC_tied, nullptr, 0);
        SvREFCNT_dec(obj);
        *is_new = true;
        return vals;
    }
    return nullptr;  // not reached
}

int apply_to_ties(pTHX_ HV* top, int (*fn)(pTHX_ HV*, int), int arg) {
    int all = 1;
    walk_leaves(aTHX_ top, false, [&](const leaf_path&, HV* leaf) {
        HV* vals = tied_values(aTHX_ leaf);
        if (!vals) croak("Quorv::Umbrix::Tallo apply_to_ties: lost P magic");
        // A zero answer is remembered but does not stop the walk, so the remaining leaves are
        // still visited. An empty tree gives 1.
        if (!fn(aTHX_ vals, arg)) all = 0;
        return false;
    });
    return all;
}

int prune_invalid(pTHX_ HV* top, AV* deleted) {
    int removed = 0;
    walk_leaves(aTHX_ top, true, [&](const leaf_path& at, HV* leaf) {
        HV* vals = tied_values(aTHX_ leaf);
        if (!vals) croak("Quorv::Umbrix::Tallo prune_invalid: lost P magic");
        tiestate* ts = get_tiestate(aTHX_ vals);
        if (!ts) croak("Quorv::Umbrix::Tallo prune_invalid: lost ~ magic");
        if (ts->valid) return false;
        // A program may still hold the leaf: it must not reach the old record.
        ts->ctl = nullptr;
        ts->kp = nullptr;
        if (deleted) {
            std::string s = *at.module + ":" + *at.instance + ":" + *at.name;
            av_push(deleted, newSVpvn(s.data(), s.size()));
        }
        removed = 1;
        return true;
    });
    return removed;
}

void detach_leaves(pTHX_ HV* top) {
    walk_leaves(aTHX_ top, false, [&](const leaf_path&, HV* leaf) {
        HV* vals = tied_values(aTHX_ leaf);
        // Missing magic is skipped here, where the other walkers croak, so that closing can go
        // through every leaf.
        tiestate* ts = vals ? get_tiestate(aTHX_ vals) : nullptr;
        if (ts) {
            ts->ctl = nullptr;
            ts->kp = nullptr;
        }
        return false;
    });
}

int read_tallos(pTHX_ HV* vals, int refresh) {
    tiestate* ts = get_tiestate(aTHX_ vals);
    if (!ts) croak("Quorv::Umbrix::Tallo read_tallos: lost ~ magic");
    // An ordinary access loads the values once and then reuses them. A refresh re-reads only
    // leaves already loaded; the others count as success and wait for their first access.
    if (!refresh && ts->read) return 1;
    if (refresh && !ts->read) return 1;
    // The null tests come first, so a detached or pruned leaf never reaches the library. On
    // failure the values already in the hash stay.
    if (!ts->ctl || !ts->kp || tallo_read(ts->ctl, ts->kp, nullptr) == -1) return 0;
    const tallo_t* kp = ts->kp;
    (void)hv_stores(vals, "snaptime", newSVnv(static_cast<double>(kp->tl_snaptime) / 1000000000.0));
    switch (kp->tl_type) {
        case TALLO_TYPE_RAW:
            if (raw_decoder fn = lookup_raw_tallo_fn(kp)) fn(aTHX_ vals, kp);
            break;
        case TALLO_TYPE_NAMED:
            save_named(aTHX_ vals, kp);
            break;
        case TALLO_TYPE_INTR:
            save_intr(aTHX_ vals, kp);
            break;
        case TALLO_TYPE_IO:
            save_io(aTHX_ vals, kp);
            break;
        case TALLO_TYPE_TIMER:
            save_timer(aTHX_ vals, kp);
            break;
        default:
            croak("Quorv::Umbrix::Tallo read_tallos: illegal tallo type");
    }
    // Set only after decoding: if a decoder croaks on the first read, the flag stays 0 and the
    // next access tries again.
    ts->read = 1;
    return 1;
}

int set_valid(pTHX_ HV* vals, int flag) {
    tiestate* ts = get_tiestate(aTHX_ vals);
    if (!ts) croak("Quorv::Umbrix::Tallo set_valid: lost ~ magic");
    ts->valid = static_cast<char>(flag);
    return 1;
}

}  // namespace tallo_perl
