// Protection of file-system objects for servers that keep their data in storage directories
// and objects of a given user, group, mode and access-control list, whatever user the server
// runs as: reading and checking an object's owner, group and mode (or its ACL) with a report of
// what differs, setting them, creating and removing single objects and whole trees, and
// deciding whether credentials may read or write a file by its mode bits or by its ACL.
//
// Contract of this layer:
// - Results are system error numbers (0 for success) unless said otherwise; failures print
//   their messages from _server_id_ks_msg_table (errors unless said otherwise) or, where named,
//   from the library table "ks".
// - Credentials name the owner and group as security identifiers. Where ownership is set, an
//   id of -1 (a don't-care identifier) keeps the object's owner or group as it is.
// - Nothing that changes an object follows a symbolic link: the object itself is opened
//   without following one (O_PATH | O_NOFOLLOW) and changed through that descriptor, or
//   created and removed with the no-follow system calls, so a link planted in place of an
//   object never redirects a change to its target. A symbolic link given as the object has
//   its own ownership set; a mode or ACL change asked for a link fails with ELOOP. The *_at
//   forms take a directory descriptor and a name relative to it (AT_FDCWD for the current
//   directory), for callers that hold their tree open.
// - Reading protections (server_get_fsobj_protections, the checks, the access decisions)
//   follows symbolic links, as opening the object would.
// - Access decisions follow the POSIX.1e order and never grant what the system would deny:
//   the owner is judged by the owner entry alone, a named user by its entry under the mask,
//   a member of the owning group or of named groups by the union of the matching group
//   entries under the mask, everybody else by the other entry. Root gets no bypass here.
// - No state is kept; the tree operations run under the tree walk's lock. Callers that switch
//   effective ids (ks/server_id.h) serialise the work done under them.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/sysutl_acl.h"

#ifdef __cplusplus
extern "C" {
#endif

// The messages of the server identity and of these protections ("server_id", set 17).
extern const imsg_msg_table_t _server_id_ks_msg_table;

// ---- Reading and checking ----
// The owner and group identifiers (no groups) and the whole st_mode of the object, links
// followed. A failing stat returns its error after "Unable to open %s: %s" (library table)
// unless quiet.
int server_get_fsobj_protections(const char *path, int quiet,
                                 credutl_sid_credentials_t *credentials_out, mode_t *mode_out);
// Compares owner, group (a don't-care identifier matches any) and, when expected_mode is not
// -1, the twelve mode bits (permissions, set-id and sticky) with the expected ones: *ok_out =
// 1 when all match. When they do not and report_out is given, *report_out receives a heap
// string (release with stg_free) that shows the expected and the actual values with "*WRONG*"
// after each one that differs; else null.
// A null path, credentials or ok_out gives EINVAL.
int server_check_fsobj_protections(const char *path, const credutl_sid_credentials_t *credentials,
                                   int32_t expected_mode, int *ok_out, char **report_out);
// The same with an expected access ACL compared instead of the mode (where the file system
// has no ACLs, the mode is compared; an expected mode of -1 then means 07777). A failing ACL
// comparison is returned after the report.
int server_check_fsobj_protections_acl(const char *path,
                                       const credutl_sid_credentials_t *credentials,
                                       int32_t expected_mode, sysutl_acl_t *expected_acl,
                                       int *ok_out, char **report_out);

// ---- Setting ----
// Ownership from the credentials (-1 ids keep), then the mode: the permission, set-id and
// sticky bits without clear (-1 clears all) and with set (-1 adds none); clear 0 with set 0 or
// -1 changes ownership only. Then the ACL: with use_acl and an ACL, that ACL becomes the access
// ACL; otherwise, when the mode was changed by class, the access ACL's named entries follow the
// same class changes and its mask is the new mode's group digit, so the object ends with
// exactly the mode asked for. File systems without ACLs are no error for the ACL step.
int server_protect_fsobj(const char *path, const credutl_sid_credentials_t *credentials,
                         int32_t clear, int32_t set);
int server_protect_fsobj_acl(const char *path, const credutl_sid_credentials_t *credentials,
                             int32_t clear, int32_t set, int use_acl, sysutl_acl_t *acl);
int server_protect_fsobj_at(int dirfd, const char *name,
                            const credutl_sid_credentials_t *credentials, int32_t clear,
                            int32_t set, int use_acl, sysutl_acl_t *acl);

// ---- Creating and removing ----
// Creates a file (directory 0) or directory (1) that must not exist yet (EEXIST, silently),
// with the credentials' ownership (-1 keeps the creator's), exactly the mode (the umask does
// not count) and, when one is given, the access ACL. Any later step that fails removes the new
// object again and returns its error; an ACL that cannot be set (also for lack of ACL
// support) is such a failure.
int server_create_fsobj(const char *path, const credutl_sid_credentials_t *credentials,
                        mode_t mode, int directory);
int server_create_fsobj_acl(const char *path, const credutl_sid_credentials_t *credentials,
                            mode_t mode, sysutl_acl_t *acl, int directory);
int server_create_fsobj_at(int dirfd, const char *name,
                           const credutl_sid_credentials_t *credentials, mode_t mode,
                           sysutl_acl_t *acl, int directory);
// Removes a file, symbolic link (itself) or empty directory; a missing object is ENOENT
// without a message.
int server_remove_fsobj(const char *path);
int server_remove_fsobj_at(int dirfd, const char *name);

// ---- Access ----
// *allowed_out non-zero when the credentials may read (read non-zero) or write the file: by
// the mode bits of the owner, group or other class, or by the access ACL (contract).
int server_check_fsobj_access(const char *path, const credutl_whole_credentials_t *credentials,
                              int read, int *allowed_out);
int server_check_fsobj_access_acl(const char *path,
                                  const credutl_whole_credentials_t *credentials, int read,
                                  int *allowed_out);

// ---- Trees ----
// Protects every object below and at path, each directory after its contents, directories
// with the directory credentials and bits, everything else with the file credentials and bits
// (symbolic links: their own ownership only), printing "Protecting ..." for each directory
// unless quiet. Symbolic links are never followed. TRUE (1) when every object was protected;
// else FALSE, with errno set to the first failure.
int server_protect_tree(const char *path, const credutl_sid_credentials_t *dir_credentials,
                        const credutl_sid_credentials_t *file_credentials, int32_t dir_clear,
                        int32_t dir_set, int32_t file_clear, int32_t file_set, int quiet);
// Removes the tree at path, each directory after its contents, with the walk flags of
// ks/fileutl.h (FILEUTL_WALK_STOP_ON_ERROR | FILEUTL_WALK_DESCEND stops at the first object
// that cannot be removed; FILEUTL_QUIET drops the per-object report; FILEUTL_VERBOSE prints
// each removal on standard output). The walk result (0 when everything went); on failure
// errno is set to the first failure.
int server_remove_tree(const char *path, uint32_t flags);

#ifdef __cplusplus
}
#endif
