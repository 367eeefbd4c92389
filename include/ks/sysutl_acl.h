// Access-control lists of files in one form, the POSIX.1e form of the system's ACL library,
// whatever file system holds the file: handles over the library's ACLs, entries and permission
// sets; building, comparing and changing them; reading and writing them on files and
// descriptors. On a local file system the calls go straight to the library. On NFS the list
// lives in the NFSv4 form (ks/nfs4_acl.h): reading converts it to a POSIX ACL, writing converts
// back, and the NFSv4 list read is kept with the ACL, so an unchanged ACL written back
// reproduces that list exactly. Named NFSv4 principals are "name@domain" with the host's
// id-mapping domain (the Domain line of the [General] section of /etc/idmapd.conf).
//
// Contract of this layer:
// - Results are 0 or an error number (EINVAL, ENOMEM, ENOSYS, or the library's errno). Most
//   functions do nothing and give 0 for a null handle; the ones that differ say so.
// - An ACL handle owns its library ACL and its cached NFSv4 lists. Entry and permission-set
//   handles point into their ACL: they must not outlive it, and releasing them releases only
//   the handle. Every change of an ACL, of one of its entries or of one of its permission sets
//   drops the ACL's cached NFSv4 lists.
// - Handles are not locked; callers keep one ACL to one thread or lock it themselves. The
//   id-mapping domain is kept process-wide under nfs4_cache_mutex; callers get private copies.
// - Only the NFSv4 conversion prints: warnings for the entries it drops (a principal of another
//   domain, an unknown user or group).
// - Nothing read from NFS is silently narrowed on its way back: when reading an NFSv4 list
//   dropped an entry, or an entry carried rights or flags that its POSIX form cannot give back
//   (the flags other than IDENTIFIER_GROUP, rights beyond what the entry's read, write and
//   execute convert back to), the ACL is marked lossy. Writing it unchanged still writes the
//   list that was read; writing it after a change (when the NFSv4 list would have to be rebuilt
//   from the POSIX form) fails with SYSUTL_ACL_ELOSSY and leaves the file as it was.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "ks/credutl_sid.h"
#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/nfs4_acl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYSUTL_ACL_MAGIC 0x9F929D83u

// Handle kinds.
#define SYSUTL_ACL_KIND_ACL 0
#define SYSUTL_ACL_KIND_ENTRY 1
#define SYSUTL_ACL_KIND_PERMSET 2

// Entry tags (the library's numbers); 0 stands for any other tag read back.
#define SYSUTL_ACL_UNDEFINED_TAG 0
#define SYSUTL_ACL_USER_OBJ 1
#define SYSUTL_ACL_USER 2
#define SYSUTL_ACL_GROUP_OBJ 4
#define SYSUTL_ACL_GROUP 8
#define SYSUTL_ACL_MASK 16
#define SYSUTL_ACL_OTHER 32

// Permissions.
#define SYSUTL_ACL_READ 4
#define SYSUTL_ACL_WRITE 2
#define SYSUTL_ACL_EXECUTE 1

// ACL types (the library's numbers, passed through).
#define SYSUTL_ACL_TYPE_ACCESS 0x8000
#define SYSUTL_ACL_TYPE_DEFAULT 0x4000

// sysutl_acl_get_entry cursor.
#define SYSUTL_ACL_FIRST_ENTRY 0
#define SYSUTL_ACL_NEXT_ENTRY 1

// The file-system type of NFS (statfs).
#define SYSUTL_NFS_SUPER_MAGIC 0x6969

// Writing a lossy ACL after a change (see the contract).
#define SYSUTL_ACL_ELOSSY ECANCELED

// Indexes of the warnings of _sysutl_ks_msg_table printed by the NFSv4 conversion.
#define SYSUTL_MSG_NFS4_DOMAIN 33  // "Skipping NFS4 ACL entry with unrecognized domain '%s'\n"
#define SYSUTL_MSG_NFS4_USER 34    // "Skipping NFS4 ACL entry with unrecognized user '%s'\n"
#define SYSUTL_MSG_NFS4_GROUP 35   // "Skipping NFS4 ACL entry with unrecognized group '%s'\n"

// A handle (a heap block): the magic, the kind and the body the kind owns or points at.
typedef struct sysutl_acl {
    uint32_t magic;  // SYSUTL_ACL_MAGIC
    uint32_t kind;   // SYSUTL_ACL_KIND_*
    void *body;
} sysutl_acl_t;

// Guards the id-mapping domain cache (a counted kvthread mutex, static).
extern kvthread_mutex_t nfs4_cache_mutex;

// ---- Handles and lists ----
// A new empty ACL with room for count entries. A null out does nothing.
int sysutl_acl_init(int count, sysutl_acl_t **out);
// An ACL from the library's text form ("u::rw-,g::r--,o::---" or the long form).
int sysutl_acl_from_text(const char *text, sysutl_acl_t **out);
// The library's text form in *text_out: a library object the caller releases with
// sysutl_acl_free; the length is optional. A null ACL gives 0 and a null text; a null text_out
// gives EINVAL.
int sysutl_acl_to_text(sysutl_acl_t *acl, ssize_t *length_out, char **text_out);
// The library's external size.
int sysutl_acl_size(sysutl_acl_t *acl, ssize_t *size_out);
// *valid_out = 1 when the library finds the ACL valid, else 0; the result is 0 either way.
int sysutl_acl_valid(sysutl_acl_t *acl, int *valid_out);
// Releases what *handle_ptr points at (handle_ptr is the address of the caller's pointer, of
// any pointer type). A handle of this layer is released with what it owns and the caller's
// pointer set to null; a pointer without the magic is a raw library object (the text of
// sysutl_acl_to_text) released by the library, the caller's pointer left as it is. A null
// pointer gives 0.
int sysutl_acl_free(void *handle_ptr);

// ---- Entries and permission sets ----
// which SYSUTL_ACL_FIRST_ENTRY or SYSUTL_ACL_NEXT_ENTRY (the ACL's own cursor), else EINVAL. A
// new entry handle, or null and 0 when there are no more entries.
int sysutl_acl_get_entry(sysutl_acl_t *acl, int which, sysutl_acl_t **out);
// Appends a new entry to *acl_ptr; ENOMEM (the entry deleted again) when no handle can be had.
int sysutl_acl_create_entry(sysutl_acl_t **acl_ptr, sysutl_acl_t **out);
// Removes the entry from the ACL and releases the entry's handle.
int sysutl_acl_delete_entry(sysutl_acl_t *acl, sysutl_acl_t *entry);
int sysutl_acl_get_tag_type(sysutl_acl_t *entry, int *tag_out);
// Tags other than SYSUTL_ACL_USER_OBJ .. SYSUTL_ACL_OTHER give EINVAL.
int sysutl_acl_set_tag_type(sysutl_acl_t *entry, int tag);
// The qualifier as a security identifier: a Unix user identifier for a USER entry, a Unix
// group identifier for a GROUP entry, CREDUTL_SID_NOBODY for any other tag.
int sysutl_acl_get_qualifier(sysutl_acl_t *entry, credutl_sid_t *sid_out);
// sid must be a Unix identifier (else EINVAL, nothing changed). USER_OBJ and GROUP_OBJ entries
// take no qualifier (0); a USER entry takes the uid, a GROUP entry the gid (EINVAL when the
// identifier gives none); other tags EINVAL.
int sysutl_acl_set_qualifier(sysutl_acl_t *entry, const credutl_sid_t *sid);
int sysutl_acl_get_permset(sysutl_acl_t *entry, sysutl_acl_t **out);
int sysutl_acl_set_permset(sysutl_acl_t *entry, sysutl_acl_t *permset);
int sysutl_acl_add_perm(sysutl_acl_t *permset, int perm);
int sysutl_acl_delete_perm(sysutl_acl_t *permset, int perm);
int sysutl_acl_clear_perms(sysutl_acl_t *permset);
// perm must be 1, 2 or 4 and yes_out present (else EINVAL, *yes_out 0 when present); *yes_out
// = 1 when the permission is in the set.
int sysutl_acl_check_perm(sysutl_acl_t *permset, int perm, int *yes_out);

// ---- Whole-ACL operations ----
// Recomputes the MASK entry as the union of the group class (adding one when there is none).
int sysutl_acl_calc_mask(sysutl_acl_t **acl_ptr);
// remove and add are mode bits (owner 0700, group 0070, other 0007): USER_OBJ takes the owner
// digit, USER, GROUP_OBJ and GROUP the group digit, OTHER the other digit (MASK nothing); each
// entry loses the remove digit's permissions and gains the add digit's. Then the mask is
// recomputed. An entry that cannot be read or changed is left as it is.
int sysutl_acl_modify_perms(sysutl_acl_t **acl_ptr, uint32_t remove, uint32_t add);
// *equal_out = 1 when both ACLs hold the same entries in the same order (tags, qualifiers of
// USER and GROUP entries, read, write and execute); two null ACLs are equal, one null ACL is
// not. The first library error is returned (then *equal_out means nothing).
int sysutl_acl_eq(sysutl_acl_t *a, sysutl_acl_t *b, int *equal_out);

// ---- Files and descriptors ----
// *yes_out = 1 on NFS, else 0. A null yes_out gives EINVAL; a failing file-system query gives
// -1 (no error number), *yes_out 0 for the descriptor form, unchanged for the path form.
int sysutl_is_nfs_file_type(const char *path, int *yes_out);
int sysutl_is_nfs_fd_type(int fd, int *yes_out);
// The ACL of a file (of type SYSUTL_ACL_TYPE_ACCESS or _DEFAULT; on NFS only the access ACL
// exists and the type is not used) or of a descriptor (its access ACL). A null out does nothing.
int sysutl_acl_get_file(const char *path, int type, sysutl_acl_t **out);
int sysutl_acl_get_fd(int fd, sysutl_acl_t **out);
// Writes the ACL (on NFS: the ACL's cached NFSv4 list for the kind of object, converted and
// cached first when there is none). A null ACL does nothing.
int sysutl_acl_set_file(const char *path, int type, sysutl_acl_t *acl);
int sysutl_acl_set_fd(int fd, sysutl_acl_t *acl);

// ---- NFSv4 ----
// The id-mapping domain as a new string of the system allocator, possibly empty. The file is
// read again only when its modification time changed. It is read line by line (the last line
// also without a newline); blanks and tabs lead and trail ignored, "#" lines are comments; the
// [General] section (its name in any case) runs to the next section or the end, and its
// "Domain = value" line (the key in any case, at most 256 characters of value) gives the
// domain. A file without one gives the empty domain; a section head without "]" is EINVAL.
int sysutl_get_host_nfs4_domain_name(char **domain_out);
// An NFSv4 list to a POSIX ACL. The entries must be ALLOW entries in the order OWNER@, named,
// GROUP@, named, EVERYONE@ (each optional, only named ones repeated): else EINVAL; so is a
// list of 2 entries or fewer. OWNER@ becomes USER_OBJ, GROUP@ GROUP_OBJ, EVERYONE@ OTHER, a
// named principal of the id-mapping domain a USER (or, with IDENTIFIER_GROUP, a GROUP) entry;
// a principal of another domain or an unknown name is dropped with a warning (the ACL is then
// lossy). Read is READ_DATA, write any of WRITE_DATA, APPEND_DATA, DELETE_CHILD, execute
// EXECUTE; the mask is computed. On success the new ACL owns the list (cached for a directory
// when dir_flag is set, else for a file); on failure *out is null and the list stays the
// caller's. A null list gives 0 and a null ACL.
int sysutl_acl_from_nfs4acl(nfs4_acl_rec_t *nfs4, int dir_flag, sysutl_acl_t **out);
// A valid access ACL to a new NFSv4 list of ALLOW entries in the ACL's order: USER_OBJ to
// OWNER@, USER and GROUP entries to principals of the id-mapping domain, GROUP_OBJ to GROUP@,
// OTHER to EVERYONE@; MASK gives no entry but limits the group class (an ACL without MASK has
// an unmasked group class). EINVAL for a null or invalid ACL or a USER or GROUP whose id has no
// name, ENOSYS for a type other than SYSUTL_ACL_TYPE_ACCESS. The caller owns *nfs4_out.
int sysutl_acl_to_nfs4acl(sysutl_acl_t *acl, int type, int dir_flag, nfs4_acl_rec_t **nfs4_out);
// The ACL's cached NFSv4 list for the kind of object, converted and cached first when there is
// none (SYSUTL_ACL_ELOSSY instead for a lossy ACL). The ACL keeps owning the list.
int nfs4_convert_and_cache(sysutl_acl_t *acl, int type, int dir_flag, nfs4_acl_rec_t **out);

#ifdef __cplusplus
}
#endif
