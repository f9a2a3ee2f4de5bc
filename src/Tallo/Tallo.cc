// The Quorv::Umbrix::Tallo extension: its methods, the tie class and the bootstrap.
#include <cstring>

#include "Tallo/tallo_perl.h"

using namespace tallo_perl;

namespace {

// The hash a method's object refers to, or null.
HV* object_hash(pTHX_ SV* self) {
    // A blessed object passes too, since only the type of the thing referred to is tested; a plain
    // scalar or a reference to an array gives null.
    if (!SvROK(self) || SvTYPE(SvRV(self)) != SVt_PVHV) return nullptr;
    return reinterpret_cast<HV*>(SvRV(self));
}

// A self that is no hash reference dies here with the usage message of the calling method, so
// callers can use the result without a null test.
HV* stat_values(pTHX_ CV* cv, SV* self, const char* params) {
    HV* vals = object_hash(aTHX_ self);
    if (!vals) croak_xs_usage(cv, params);
    return vals;
}

// "class" and "crtime" are there from the start; every other key needs the values.
bool needs_read(pTHX_ SV* key) {
    // Length and bytes must both match, so "class" answers false while "classes" answers true. The
    // length is compared first, which keeps memcmp within the key.
    STRLEN len = 0;
    const char* k = SvPV(key, len);
    return !((len == 5 && std::memcmp(k, "class", 5) == 0) ||
             (len == 6 && std::memcmp(k, "crtime", 6) == 0));
}

// Adapts read_tallos to the callback signature of apply_to_ties; the int is ignored and a refresh
// is always asked for.
int read_again(pTHX_ HV* vals, int) {
    return read_tallos(aTHX_ vals, 1);
}

// The leaf of a record taken into the tree (a new one unread, with class and crtime), or
// null for a record left out.
HV* take_leaf(pTHX_ HV* top, tallo_ctl_t* ctl, tallo_t* kp, bool* is_new) {
    // On this path *is_new is not written, so callers set it to false beforehand.
    if (!taken_into_tree(kp)) return nullptr;
    HV* vals = get_tie(aTHX_ top, kp->tl_module, kp->tl_instance, kp->tl_name, is_new);
    if (*is_new) init_leaf(aTHX_ vals, ctl, kp);
    return vals;
}

}  // namespace

XS_INTERNAL(XS_Tallo_new) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "class");
    const char* cls = SvPV_nolen(ST(0));
    tallo_ctl_t* ctl = tallo_open();
    if (!ctl) {
        // The caller sees undef; the reason (a chain file's line and what is wrong with
        // it) goes out as a warning.
        warn("Quorv::Umbrix::Tallo new: %s", tallo_last_error());
        XSRETURN_UNDEF;
    }
    HV* top = newHV();
    SV* self = sv_2mortal(newRV_noinc(reinterpret_cast<SV*>(top)));
    sv_bless(self, gv_stashpv(cls, GV_ADD));
    attach_handle(aTHX_ top, ctl);
    for (tallo_t* kp = ctl->tc_chain; kp; kp = kp->tl_next) {
        bool is_new = false;
        HV* vals = take_leaf(aTHX_ top, ctl, kp, &is_new);
        if (!vals || is_new) continue;
        // The same record twice in a chain: the later one is kept.
        if (tiestate* ts = get_tiestate(aTHX_ vals)) ts->kp = kp;
    }
    ST(0) = self;
    XSRETURN(1);
}

// In list context the result is two array references, added and deleted names, or two undefs on
// failure. In scalar context it is -1 on failure, otherwise 0 for an unchanged chain and the
// answer of prune_invalid for a changed one.
XS_INTERNAL(XS_Tallo_update) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "self");
    HV* top = object_hash(aTHX_ ST(0));
    tallo_ctl_t* ctl = top_handle(aTHX_ top, "update", true);
    bool list = GIMME_V == G_LIST;
    // Drops the arguments from the stack so that the pushed results take their place.
    SP -= items;

    int changed = tallo_chain_update(ctl);
    if (changed == -1) {
        if (list) {
            XPUSHs(&PL_sv_undef);
            XPUSHs(&PL_sv_undef);
            XSRETURN(2);
        }
        XPUSHs(sv_2mortal(newSViv(-1)));
        XSRETURN(1);
    }
    // The arrays are mortal so that a die below does not leak them; the references pushed at the
    // end add a count of their own, which keeps the arrays alive for the caller.
    AV* added = list ? reinterpret_cast<AV*>(sv_2mortal(reinterpret_cast<SV*>(newAV()))) : nullptr;
    AV* deleted =
        list ? reinterpret_cast<AV*>(sv_2mortal(reinterpret_cast<SV*>(newAV()))) : nullptr;
    IV result = 0;
    // With the chain unchanged the leaves still match their records, so only the values are
    // refreshed; one failed read makes the scalar result -1.
    if (changed == 0) {
        if (!apply_to_ties(aTHX_ top, read_again, 0)) result = -1;
    } else {
        // Mark and sweep: every leaf is marked invalid first, the walk marks those still in the
        // chain valid again, and prune_invalid removes the rest. Clearing the flags later would
        // lose leaves just confirmed.
        apply_to_ties(aTHX_ top, set_valid, 0);
        for (tallo_t* kp = ctl->tc_chain; kp; kp = kp->tl_next) {
            bool is_new = false;
            HV* vals = take_leaf(aTHX_ top, ctl, kp, &is_new);
            if (!vals) continue;
            if (is_new) {
                if (list)
                    av_push(added, newSVpvf("%s:%d:%s", kp->tl_module,
                                            static_cast<int>(kp->tl_instance), kp->tl_name));
                // init_leaf has already set valid, so the new leaf survives the pruning; its
                // values stay unread until looked at.
                continue;
            }
            tiestate* ts = get_tiestate(aTHX_ vals);
            if (!ts) croak("Quorv::Umbrix::Tallo set_valid: lost ~ magic");
            // Handle and record pointer are renewed before read_tallos runs, so that the read goes
            // to the record found in this walk.
            ts->valid = 1;
            ts->ctl = ctl;
            ts->kp = kp;
            (void)read_tallos(aTHX_ vals, 1);
        }
        result = prune_invalid(aTHX_ top, deleted);
    }
    if (list) {
        XPUSHs(sv_2mortal(newRV_inc(reinterpret_cast<SV*>(added))));
        XPUSHs(sv_2mortal(newRV_inc(reinterpret_cast<SV*>(deleted))));
        XSRETURN(2);
    }
    XPUSHs(sv_2mortal(newSViv(result)));
    XSRETURN(1);
}

XS_INTERNAL(XS_Tallo_DESTROY) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "self");
    HV* top = object_hash(aTHX_ ST(0));
    MAGIC* any = top ? mg_find(reinterpret_cast<SV*>(top), PERL_MAGIC_ext) : nullptr;
    // Missing magic is an error, but magic whose handle is already null is not: then there is
    // nothing left to close and the method just returns.
    if (!any) croak("Quorv::Umbrix::Tallo DESTROY: lost ~ magic");
    tallo_ctl_t* ctl = top_handle(aTHX_ top, "DESTROY", false);
    if (ctl) {
        // Leaves a program still holds must not reach the closed handle.
        detach_leaves(aTHX_ top);
        // The handle is forgotten before the close, so a failing close that dies cannot lead to a
        // second close of the same handle.
        forget_handle(aTHX_ top);
        if (tallo_close(ctl) != 0) croak("Quorv::Umbrix::Tallo tallo_close: failed");
    }
    XSRETURN_EMPTY;
}

// FETCH, STORE and EXISTS: the value hash of self, with the record read unless the key
// is one of those there from the start.
static HV* looked_at(pTHX_ CV* cv, I32 items, I32 ax, I32 want, const char* params) {
    // items and ax are passed in under these names because the ST macro finds the arguments
    // through ax.
    if (items != want) croak_xs_usage(cv, params);
    HV* vals = stat_values(aTHX_ cv, ST(0), params);
    if (needs_read(aTHX_ ST(1))) (void)read_tallos(aTHX_ vals, 0);
    return vals;
}

XS_INTERNAL(XS_Stat_FETCH) {
    dXSARGS;
    HV* vals = looked_at(aTHX_ cv, items, ax, 2, "self, key");
    HE* he = hv_fetch_ent(vals, ST(1), 0, 0);
    ST(0) = he ? HeVAL(he) : &PL_sv_undef;
    XSRETURN(1);
}

// The record is read before the value goes in, so that values arriving with that read do not
// replace it. The hash gets its own copy, so later changes to the caller's variable do not reach
// it.
XS_INTERNAL(XS_Stat_STORE) {
    dXSARGS;
    HV* vals = looked_at(aTHX_ cv, items, ax, 3, "self, key, value");
    SV* value = ST(2);
    (void)hv_store_ent(vals, ST(1), newSVsv(value), 0);
    ST(0) = value;
    XSRETURN(1);
}

XS_INTERNAL(XS_Stat_EXISTS) {
    dXSARGS;
    HV* vals = looked_at(aTHX_ cv, items, ax, 2, "self, key");
    ST(0) = boolSV(hv_exists_ent(vals, ST(1), 0));
    XSRETURN(1);
}

// FIRSTKEY and NEXTKEY: the next key of the value hash, or nothing at the end.
static void next_key(pTHX_ CV* cv, I32 items, I32 ax, I32 want, const char* params, bool first) {
    // Both methods share the hash's built-in iterator. The read comes before hv_iterinit, because
    // keys added during an iteration would disturb it; the last key passed to NEXTKEY is only
    // counted, not used.
    if (items != want) croak_xs_usage(cv, params);
    HV* vals = stat_values(aTHX_ cv, ST(0), params);
    if (first) {
        (void)read_tallos(aTHX_ vals, 0);
        hv_iterinit(vals);
    }
    HE* he = hv_iternext(vals);
    if (!he) XSRETURN_EMPTY;
    ST(0) = hv_iterkeysv(he);
    XSRETURN(1);
}

XS_INTERNAL(XS_Stat_FIRSTKEY) {
    dXSARGS;
    next_key(aTHX_ cv, items, ax, 1, "self", true);
}

XS_INTERNAL(XS_Stat_NEXTKEY) {
    dXSARGS;
    next_key(aTHX_ cv, items, ax, 2, "self, lastkey", false);
}

// Unlike FETCH this reads nothing first: it works on the keys present now, returning the removed
// value or undef.
XS_INTERNAL(XS_Stat_DELETE) {
    dXSARGS;
    if (items != 2) croak_xs_usage(cv, "self, key");
    HV* vals = stat_values(aTHX_ cv, ST(0), "self, key");
    SV* old = hv_delete_ent(vals, ST(1), 0, 0);
    ST(0) = old ? old : &PL_sv_undef;
    XSRETURN(1);
}

XS_INTERNAL(XS_Stat_CLEAR) {
    dXSARGS;
    if (items != 1) croak_xs_usage(cv, "self");
    HV* vals = stat_values(aTHX_ cv, ST(0), "self");
    hv_clear(vals);
    tiestate* ts = get_tiestate(aTHX_ vals);
    if (!ts) croak("Quorv::Umbrix::Tallo CLEAR: lost ~ magic");
    // Clearing the read flag makes the next lookup fetch the values again. The identity keys must
    // be put back at once, because needs_read never triggers a read for them.
    ts->valid = 1;
    ts->read = 0;
    if (ts->kp) save_identity(aTHX_ vals, ts->kp);
    XSRETURN_EMPTY;
}

// A new thread gets no copy of the objects: the copy would share the library handle
// and the record headers, and its DESTROY would close them under this thread.
XS_INTERNAL(XS_CLONE_SKIP) {
    dXSARGS;
    PERL_UNUSED_VAR(items);
    PERL_UNUSED_VAR(cv);
    ST(0) = &PL_sv_yes;
    XSRETURN(1);
}

XS_EXTERNAL(boot_Quorv__Umbrix__Tallo) {
    dVAR;
    dXSBOOTARGSXSAPIVERCHK;
    struct method {
        const char* name;
        XSUBADDR_t fn;
        const char* proto;
    };
    static const method methods[] = {
        {"Quorv::Umbrix::Tallo::new", XS_Tallo_new, "$"},
        {"Quorv::Umbrix::Tallo::update", XS_Tallo_update, "$"},
        {"Quorv::Umbrix::Tallo::DESTROY", XS_Tallo_DESTROY, "$"},
        {"Quorv::Umbrix::Tallo::_Stat::FETCH", XS_Stat_FETCH, "$$"},
        {"Quorv::Umbrix::Tallo::_Stat::STORE", XS_Stat_STORE, "$$$"},
        {"Quorv::Umbrix::Tallo::_Stat::EXISTS", XS_Stat_EXISTS, "$$"},
        {"Quorv::Umbrix::Tallo::_Stat::FIRSTKEY", XS_Stat_FIRSTKEY, "$"},
        {"Quorv::Umbrix::Tallo::_Stat::NEXTKEY", XS_Stat_NEXTKEY, "$$"},
        {"Quorv::Umbrix::Tallo::_Stat::DELETE", XS_Stat_DELETE, "$$"},
        {"Quorv::Umbrix::Tallo::_Stat::CLEAR", XS_Stat_CLEAR, "$"},
    };
    for (const auto& m : methods) newXS_flags(m.name, m.fn, "Tallo.c", m.proto, 0);
    newXS_flags("Quorv::Umbrix::Tallo::CLONE_SKIP", XS_CLONE_SKIP, "Tallo.c", nullptr, 0);
    newXS_flags("Quorv::Umbrix::Tallo::_Stat::CLONE_SKIP", XS_CLONE_SKIP, "Tallo.c", nullptr, 0);
    build_raw_tallo_lookup();
    Perl_xs_boot_epilog(aTHX_ ax);
}
