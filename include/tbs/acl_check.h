// Permission checks against ACLs: whether a client, taken from an RPC request or the product's
// own client record or given as credentials, may have the rights it asks for; the trace that
// explains a decision; and the conversion of a SID ACL into a POSIX ACL for a file of a given
// owner, group and mode.
//
// Contract of this layer:
// - A check starts from no rights and ORs in the rights of the entries that apply to the
//   client; it grants (1) as soon as every requested right is in, else it does not (0).
// - A check is only as strong as the identity it is given: the client's identity comes from
//   credutl_crack_client, that is from the transport's authentication (AUTH_UNIX believed as far
//   as the channel vouches for it, the own family only on an authenticated local channel). Over
//   a transport that does not authenticate its peer, an ACL grants to whoever claims a name.
// - A client that cannot be identified fails the check with the status of the credential
//   services; the granted result is then not written.
// - The checks take no lock. tbs_acl_check_permission builds the name ACL's SID cache the first
//   time it runs with identifier credentials, so two threads must not check (or change) one
//   name ACL at the same time.
// - Traces go to subsystem "tbs_acl" at levels 1 to 3.
#pragma once

#include <stdint.h>

#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/sysutl_acl.h"
#include "tbs/acl.h"

#ifdef __cplusplus
extern "C" {
#endif

// ORs perms into *allowed; 1 when every requested right is allowed, else 0.
int tbs_acl_add_and_check_perms(tbs_acl_permission_set_t requested,
                                tbs_acl_permission_set_t perms,
                                tbs_acl_permission_set_t *allowed);
// The same with the rights of the first cache entry of the same identity as key (SID form);
// nothing when there is no such entry or no cache.
int tbs_acl_add_and_check_perms_cooked(tbs_acl_h_t acl, tbs_acl_permission_set_t requested,
                                       const tbs_sid_acl_id_t *key,
                                       tbs_acl_permission_set_t *allowed);
// A name ACL for a client; owner_flag: the client owns the object, group_flag: it belongs to
// the object's group (both decided by the caller).
tbs_status_t tbs_acl_check_permission(tbs_acl_h_t acl, tbs_acl_permission_set_t requested,
                                      const credutl_client_t *client, int owner_flag,
                                      int group_flag, int *granted);
// A SID ACL for a client; owner and group: the object's owner and group SIDs, or null.
tbs_status_t tbs_sid_acl_check_permission(tbs_sid_acl_h_t acl,
                                          tbs_acl_permission_set_t requested,
                                          const credutl_client_t *client,
                                          const credutl_sid_t *owner, const credutl_sid_t *group,
                                          int *granted);
// A SID ACL for credentials. Always 0.
tbs_status_t tbs_sid_acl_check_permission_creds(tbs_sid_acl_h_t acl,
                                                tbs_acl_permission_set_t requested,
                                                const credutl_whole_credentials_t *creds,
                                                const credutl_sid_t *owner,
                                                const credutl_sid_t *group, int *granted);
// Traces a decision (subsystem "tbs_acl", level 2; the details at level 3 or when denied).
void tbs_acl_trace_check_permission_screds(tbs_acl_permission_set_t requested,
                                           tbs_acl_permission_set_t allowed, int granted,
                                           const char *domain,
                                           const credutl_string_credentials_t *creds);

// The POSIX ACL of a file for a SID ACL: the entries whose rights hold all of required become
// entries of the owner (USER_OBJ), named users, named groups, the group owner and others, with
// read always and write and execute as the mode gives them to the entry's class (owner, group
// or other); then the owner, group-owner and other entries are completed from the mode and the
// mask computed (owner: usid and gsid are read). A null or empty ACL gives a null result and 0;
// a system without ACL support a null result and 1033.
tbs_status_t tbs_sid_acl_convert_to_sysutl_acl(tbs_sid_acl_h_t acl,
                                               const credutl_sid_credentials_t *owner,
                                               uint32_t mode, tbs_acl_permission_set_t required,
                                               sysutl_acl_t **out);
// Sets one entry: *entry when the pointer and *entry are not null, else a new entry of *acl
// (its handle stored in *entry when entry is not null). A named-user or named-group entry
// without bits is not added (0). A new entry that cannot be completed is deleted again.
tbs_status_t tbs_acl_add_sysutl_ace(sysutl_acl_t **acl, sysutl_acl_t **entry, int tag,
                                    const credutl_sid_t *qualifier, int bits);

#ifdef __cplusplus
}
#endif
