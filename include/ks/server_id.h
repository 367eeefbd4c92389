// The identity of a server that keeps its data in storage directories owned by a user and
// group other than its own: the host file ".hostname" that records which host a storage
// directory belongs to; the identity directory ".identity" whose empty files carry, in their
// ownership and set-id bits, the user, primary group and supplementary groups the server must
// take on to work there; reading and replacing that identity and adding or removing groups;
// taking it on (as the process's credentials, or as effective ids for a while); and the final
// step down to the user "nobody". Single objects and trees are protected by ks/server_fsobj.h.
//
// Layout of <storage directory>/.identity (mode 0700, owned by the identity's uid and gid;
// 01777 or 02770 while others may add group files, see server_allow_add_group_id):
//   uid            owner uid, group gid, mode 04400: the uid, as the owner
//   gid            owner uid (root when group files are root-owned), group gid, mode 02410
//                  (root-owned: 02050): the primary gid, as the group
//   group.<gid>    as gid, with a supplementary gid as the group; at most 32 of them
// An entry counts only as a regular file with one link and its set-id bit, read without
// following links; "uid" must also belong to the owner of ".identity" itself, so a file that
// someone else placed in a directory open to others never names the identity. While an
// identity is being replaced the previous directory waits as ".identity.old"; every operation
// that replaces or extends the identity first undoes such an interrupted replacement.
//
// Contract of this layer:
// - Messages are those of _server_id_ks_msg_table (ks/server_fsobj.h), errors unless said.
// - Every change of ids is checked: a switch that fails is an error of the operation that
//   needed it, never silently skipped. A temporary switch away from root also takes on the
//   supplementary groups of the target and puts root's groups back when it switches back.
// - Files are created with O_EXCL and O_NOFOLLOW relative to the identity directory's
//   descriptor and changed through their own descriptors; the host file is opened with
//   O_NOFOLLOW and must be a regular file with one link.
// - The effective ids are process-wide: callers serialise the work done under switched ids.
//   server_id_mutex guards the root-owned-group-files flag and the groups a switch put aside.
// - After a change of ids the process is not made dumpable again.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "ks/credutl.h"
#include "ks/kvthread.h"
#include "ks/server_fsobj.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SERVER_HOSTNAME_FILE ".hostname"
#define SERVER_IDENTITY_DIR ".identity"
#define SERVER_IDENTITY_OLD_DIR ".identity.old"
#define SERVER_HOSTNAME_BUFFER_SIZE 64  // the buffer of server_validate_hostname

// server_allow_add_group_id modes.
#define SERVER_ALLOW_ADD_NONE 0   // 0700: only the identity
#define SERVER_ALLOW_ADD_ANY 1    // 01777: anyone may add a file, nobody may replace another's
#define SERVER_ALLOW_ADD_GROUP 2  // 02770: members of the directory's group may add files

// A kvthread mutex that never defers raises (static).
extern kvthread_mutex_t server_id_mutex;

// ---- The host file ----
// Writes "<host name>\n" to <directory>/.hostname with the credentials' ownership and mode
// 0444 (as those ids when the process runs as root). 0, or 1 after the message.
int server_create_hostname_file(const char *directory, const char *host_name,
                                const credutl_sid_credentials_t *credentials);
// Reads the host name (at most 63 bytes, newline removed) into buffer (at least
// SERVER_HOSTNAME_BUFFER_SIZE bytes): 1 when it names this host, -1 when it names another
// one, 0 when it cannot be told (no file, unreadable: after a message; empty: buffer empty).
int server_validate_hostname(const char *directory, char *buffer);

// ---- The identity directory (results: 0, an error number, or 1 after a message) ----
// Writes an identity directory for the calling process's effective uid, gid and groups.
int server_save_ids(const char *directory);
int server_save_ids_flag(const char *directory);
// Replaces the identity directory by one for the credentials (the old one kept aside until
// the new one is complete) and gives the storage directory their ownership.
int server_set_ids(const char *directory, const credutl_sid_credentials_t *credentials);
int server_set_ids_flag(const char *directory, const credutl_sid_credentials_t *credentials);
// Reads the identity into *credentials_out (run as root: with the storage directory owner's
// ids and groups, switched back afterwards). EACCES silently when the entries may not be
// read; 1 after a message for an entry that breaks the rules above.
int server_get_ids(const char *directory, credutl_sid_credentials_t *credentials_out);
// Reads the identity, completes it through the group-list cache and makes it the process's
// real and effective credentials: 0, or 1.
int server_establish_identity_substituted(const char *directory);
// Adds the group's file (an existing one is reported and kept: 0) or removes it (a missing one
// is reported: 0).
int server_add_group_id(const char *directory, const credutl_sid_t *group);
int server_remove_group_id(const char *directory, const credutl_sid_t *group);
// Sets the identity directory's mode by SERVER_ALLOW_ADD_* (any other non-zero value counts
// as SERVER_ALLOW_ADD_ANY): 0, or 1.
int server_allow_add_group_id(const char *directory, int allow);
// Removes the identity directory with everything in it.
int server_remove_id_dir(const char *directory);
// From now on gid and group files are root-owned (mode 02050) when the process runs as root.
void server_advice_impersonation(void);

// ---- Ids of the process ----
// Switches the effective gid, then the effective uid (a failing uid switch puts the gid back);
// when the switch leaves euid 0 the supplementary groups become uid's group list (the user
// database's, with gid; just gid for a uid without an entry), and the switch that returns to
// euid 0 restores the groups set aside. The previous ids go to the optional outputs. 0, or the
// failing call's error after its message: a failing switch leaves ids and groups as they
// were; a failing return of root's groups is reported with the ids already switched back.
int server_set_effective_ids(uid_t uid, gid_t gid, uid_t *old_uid, gid_t *old_gid);
// Makes the process the user "nobody" for good: real, effective and saved ids, with nobody's
// primary group as the only group, then checks that the system reports exactly those ids
// (getresuid, getresgid, getgroups). EINVAL without a user "nobody"; EPERM when the check
// fails; otherwise the last failing call's error, or 0. Every step is tried, so a failure
// never leaves more privilege than the steps that worked.
int server_establish_nonpriv_identity(void);

// ---- Fixed answers of this platform ----
int server_enable_network_write(void);                       // 1
int server_take_ownership(const char *path, int *flag_out);  // *flag_out 0; 1
int server_replace_server_process_group(void);               // 0

#ifdef __cplusplus
}
#endif
