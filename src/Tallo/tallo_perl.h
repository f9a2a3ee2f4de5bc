// Shared declarations of the Quorv::Umbrix::Tallo extension: the tree of tied hashes over
// the kernel statistics chain, and the decoders of record data.
#pragma once

#include <cstdint>

#include "platform/tallo/tallo.h"

#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <XSUB.h>
#include <perl.h>

namespace tallo_perl {

// What a value hash knows of its record.
struct tiestate {
    char read;         // 1 once the values are in
    char valid;        // cleared while update re-checks the chain
    tallo_ctl_t* ctl;  // null once the handle is closed or the leaf left the tree
    tallo_t* kp;
};

// The value hash's tiestate, or null.
tiestate* get_tiestate(pTHX_ HV* vals);
// Attaches a tiestate {read 0, valid 1, ctl, kp} and stores "class" and "crtime".
void init_leaf(pTHX_ HV* vals, tallo_ctl_t* ctl, tallo_t* kp);
// Stores "class" and "crtime" from the record header.
void save_identity(pTHX_ HV* vals, const tallo_t* kp);

// The library handle held by the top hash ('~' magic), or null; `where` names the caller
// for the message when it is missing and `must` is set.
tallo_ctl_t* top_handle(pTHX_ HV* top, const char* where, bool must);
// Attaches the library handle to the top hash.
void attach_handle(pTHX_ HV* top, tallo_ctl_t* ctl);
// Forgets the handle held by the top hash (after it was closed).
void forget_handle(pTHX_ HV* top);

// Whether a record belongs in the tree.
bool taken_into_tree(const tallo_t* kp);
// The value hash of module/instance/name below the top hash, created (new) when missing.
HV* get_tie(pTHX_ HV* top, const char* module, int instance, const char* name, bool* is_new);
// Calls fn on every leaf's value hash; 1 only if every call answered non-zero.
int apply_to_ties(pTHX_ HV* top, int (*fn)(pTHX_ HV*, int), int arg);
// Removes leaves whose valid flag is clear (and hashes left empty), pushing
// "module:instance:name" onto deleted when given; 1 if anything was removed.
int prune_invalid(pTHX_ HV* top, AV* deleted);
// Detaches every leaf from the handle before it is closed; never dies.
void detach_leaves(pTHX_ HV* top);

int read_tallos(pTHX_ HV* vals, int refresh);
int set_valid(pTHX_ HV* vals, int flag);

// Decoders of record data into the value hash.
typedef void (*raw_decoder)(pTHX_ HV* vals, const tallo_t* kp);
void build_raw_tallo_lookup();
raw_decoder lookup_raw_tallo_fn(const tallo_t* kp);
void save_named(pTHX_ HV* vals, const tallo_t* kp);
void save_intr(pTHX_ HV* vals, const tallo_t* kp);
void save_io(pTHX_ HV* vals, const tallo_t* kp);
void save_timer(pTHX_ HV* vals, const tallo_t* kp);

}  // namespace tallo_perl
