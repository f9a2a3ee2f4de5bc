// certvault: the policy and error functions the IKE library calls in its programs.
#pragma once

extern "C" {
// The definitions in ike_callbacks.cc carry no extern "C" themselves; they take C linkage from
// these declarations. That file must therefore include this header before it defines them, or the
// functions get C++ names and a C library cannot link to them.
void ssh_policy_isakmp_sa_freed();
void ssh_policy_isakmp_id();
void ssh_policy_phase_i_notification();
void ssh_policy_cfg_notify_attrs();
void ssh_policy_isakmp_vendor_id();
void ssh_policy_cfg_fill_attrs();
void ssh_policy_new_connection_phase_ii();
void ssh_policy_ngm_select_sa();
void ssh_policy_delete();
void ssh_policy_qm_select_sa();
void ssh_policy_negotiation_done_phase_ii();
void ssh_policy_isakmp_select_sa();
void ssh_policy_find_public_key();
void ssh_policy_notification();
void ssh_policy_new_certificate();
void ssh_policy_negotiation_done_isakmp();
void ssh_policy_new_connection();
void ssh_policy_qm_remote_id();
void ssh_policy_isakmp_nonce_data_len();
void ssh_policy_get_certificate_authorities();
void ssh_policy_qm_local_id();
void ssh_policy_negotiation_done_qm();
void ssh_policy_phase_qm_notification();
// The one name without the ssh_policy prefix; it is defined by the same macro and writes the same
// kind of line.
void ike_report_error();
void ssh_policy_qm_sa_freed();
void ssh_policy_new_connection_phase_qm();
void ssh_policy_phase_ii_sa_freed();
void ssh_policy_request_certificates();
void ssh_policy_find_pre_shared_key();
void ssh_policy_qm_nonce_data_len();
void ssh_policy_find_private_key();
void ssh_policy_isakmp_request_vendor_ids();
}

// Each function with its name, for a caller that goes through them all.
struct ike_callback {
    // Must spell the function's name exactly: the macro in ike_callbacks.cc builds its line from
    // the name itself, and the test expects the same line, such as "Function ssh_policy_delete
    // called.", built from this string.
    const char* name;
    // Called without arguments, so a function fits the table only if it takes none and returns
    // nothing.
    void (*fn)();
};
// Adding a function takes a declaration above, an IKE_CALLBACK line in ike_callbacks.cc and an
// entry here. The test counts 32 entries, so that number changes too; a function left out of the
// table would simply go untested. The order of entries has no effect on the test. Being inline,
// the table may be included by several sources and remains one object.
inline constexpr ike_callback ike_callbacks[] = {
    {"ssh_policy_isakmp_sa_freed", ssh_policy_isakmp_sa_freed},
    {"ssh_policy_isakmp_id", ssh_policy_isakmp_id},
    {"ssh_policy_phase_i_notification", ssh_policy_phase_i_notification},
    {"ssh_policy_cfg_notify_attrs", ssh_policy_cfg_notify_attrs},
    {"ssh_policy_isakmp_vendor_id", ssh_policy_isakmp_vendor_id},
    {"ssh_policy_cfg_fill_attrs", ssh_policy_cfg_fill_attrs},
    {"ssh_policy_new_connection_phase_ii", ssh_policy_new_connection_phase_ii},
    {"ssh_policy_ngm_select_sa", ssh_policy_ngm_select_sa},
    {"ssh_policy_delete", ssh_policy_delete},
    {"ssh_policy_qm_select_sa", ssh_policy_qm_select_sa},
    {"ssh_policy_negotiation_done_phase_ii", ssh_policy_negotiation_done_phase_ii},
    {"ssh_policy_isakmp_select_sa", ssh_policy_isakmp_select_sa},
    {"ssh_policy_find_public_key", ssh_policy_find_public_key},
    {"ssh_policy_notification", ssh_policy_notification},
    {"ssh_policy_new_certificate", ssh_policy_new_certificate},
    {"ssh_policy_negotiation_done_isakmp", ssh_policy_negotiation_done_isakmp},
    {"ssh_policy_new_connection", ssh_policy_new_connection},
    {"ssh_policy_qm_remote_id", ssh_policy_qm_remote_id},
    {"ssh_policy_isakmp_nonce_data_len", ssh_policy_isakmp_nonce_data_len},
    {"ssh_policy_get_certificate_authorities", ssh_policy_get_certificate_authorities},
    {"ssh_policy_qm_local_id", ssh_policy_qm_local_id},
    {"ssh_policy_negotiation_done_qm", ssh_policy_negotiation_done_qm},
    {"ssh_policy_phase_qm_notification", ssh_policy_phase_qm_notification},
    {"ike_report_error", ike_report_error},
    {"ssh_policy_qm_sa_freed", ssh_policy_qm_sa_freed},
    {"ssh_policy_new_connection_phase_qm", ssh_policy_new_connection_phase_qm},
    {"ssh_policy_phase_ii_sa_freed", ssh_policy_phase_ii_sa_freed},
    {"ssh_policy_request_certificates", ssh_policy_request_certificates},
    {"ssh_policy_find_pre_shared_key", ssh_policy_find_pre_shared_key},
    {"ssh_policy_qm_nonce_data_len", ssh_policy_qm_nonce_data_len},
    {"ssh_policy_find_private_key", ssh_policy_find_private_key},
    {"ssh_policy_isakmp_request_vendor_ids", ssh_policy_isakmp_request_vendor_ids},
};
