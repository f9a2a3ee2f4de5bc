// certvault: the policy and error functions the IKE library requires of its programs.
// This program negotiates nothing, so none of them is ever called on its behalf; each
// only says that it was.
#include "certvault/ike_callbacks.h"

#include <cstdio>

#define IKE_CALLBACK(name)                                  \
    void name() {                                           \
        std::fputs("Function " #name " called.\n", stdout); \
    }

IKE_CALLBACK(ssh_policy_isakmp_sa_freed)
IKE_CALLBACK(ssh_policy_isakmp_id)
IKE_CALLBACK(ssh_policy_phase_i_notification)
IKE_CALLBACK(ssh_policy_cfg_notify_attrs)
IKE_CALLBACK(ssh_policy_isakmp_vendor_id)
IKE_CALLBACK(ssh_policy_cfg_fill_attrs)
IKE_CALLBACK(ssh_policy_new_connection_phase_ii)
IKE_CALLBACK(ssh_policy_ngm_select_sa)
IKE_CALLBACK(ssh_policy_delete)
IKE_CALLBACK(ssh_policy_qm_select_sa)
IKE_CALLBACK(ssh_policy_negotiation_done_phase_ii)
IKE_CALLBACK(ssh_policy_isakmp_select_sa)
IKE_CALLBACK(ssh_policy_find_public_key)
IKE_CALLBACK(ssh_policy_notification)
IKE_CALLBACK(ssh_policy_new_certificate)
IKE_CALLBACK(ssh_policy_negotiation_done_isakmp)
IKE_CALLBACK(ssh_policy_new_connection)
IKE_CALLBACK(ssh_policy_qm_remote_id)
IKE_CALLBACK(ssh_policy_isakmp_nonce_data_len)
IKE_CALLBACK(ssh_policy_get_certificate_authorities)
IKE_CALLBACK(ssh_policy_qm_local_id)
IKE_CALLBACK(ssh_policy_negotiation_done_qm)
IKE_CALLBACK(ssh_policy_phase_qm_notification)
IKE_CALLBACK(ike_report_error)
IKE_CALLBACK(ssh_policy_qm_sa_freed)
IKE_CALLBACK(ssh_policy_new_connection_phase_qm)
IKE_CALLBACK(ssh_policy_phase_ii_sa_freed)
IKE_CALLBACK(ssh_policy_request_certificates)
IKE_CALLBACK(ssh_policy_find_pre_shared_key)
IKE_CALLBACK(ssh_policy_qm_nonce_data_len)
IKE_CALLBACK(ssh_policy_find_private_key)
IKE_CALLBACK(ssh_policy_isakmp_request_vendor_ids)
