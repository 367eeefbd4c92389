// Internal interface of the POSIX ACL layer: the bodies behind the handles, the helpers the
// layer's files share, and the test settings through which tests treat a local file system as
// NFS and read the id-mapping domain from a file of their own.
#pragma once

#include <sys/acl.h>

#include "ks/sysutl_acl.h"

// The body of an ACL handle: the library ACL and the NFSv4 lists read or made for it.
typedef struct sysutl_acl_body {
    acl_t acl;
    nfs4_acl_rec_t *nfs4_file;  // cached list for a file, or null
    nfs4_acl_rec_t *nfs4_dir;   // cached list for a directory, or null
    int32_t nfs4_lossy;         // reading the NFSv4 list dropped or narrowed something
} sysutl_acl_body_t;

// The body of an entry handle.
typedef struct sysutl_acl_entry_body {
    acl_entry_t entry;
    sysutl_acl_t *acl;  // the ACL that holds it
} sysutl_acl_entry_body_t;

// The body of a permission-set handle.
typedef struct sysutl_acl_permset_body {
    acl_permset_t permset;
    sysutl_acl_t *acl;  // the ACL that holds its entry
} sysutl_acl_permset_body_t;

// The body of a handle of the kind, or null for a null handle or one of another kind.
sysutl_acl_body_t *sysutl_acl_body(sysutl_acl_t *acl);
sysutl_acl_entry_body_t *sysutl_acl_entry_body(sysutl_acl_t *entry);
sysutl_acl_permset_body_t *sysutl_acl_permset_body(sysutl_acl_t *permset);

// A new ACL handle that takes over the library ACL (released when no handle can be had): 0 or
// ENOMEM.
int sysutl_acl_wrap(acl_t acl, sysutl_acl_t **out);

// The permission bits (SYSUTL_ACL_READ | _WRITE | _EXECUTE) of an entry's permission set.
int sysutl_acl_entry_perms(sysutl_acl_t *entry, int *perms);
// The first entry of the tag as a new entry handle in *entry_out (null and 0 when there is
// none).
int sysutl_acl_find_tag(sysutl_acl_t *acl, int tag, sysutl_acl_t **entry_out);
// Replaces the permissions of an entry by perms.
int sysutl_acl_entry_set_perms(sysutl_acl_t *entry, int perms);

// Releases the cached NFSv4 lists of the ACL (the handle itself, or the ACL an entry or
// permission set belongs to).
void sysutl_acl_drop_nfs4(sysutl_acl_t *handle);

// Whether a file-system type counts as NFS: SYSUTL_NFS_SUPER_MAGIC, or the type a test set.
int sysutl_acl_fs_is_nfs(long fs_type);

// Test settings, never read from the environment or a file. Not thread-safe: set them before
// any ACL is read or written.
// The file-system type to treat as NFS as well (0: none).
extern "C" void sysutl_acl_set_nfs_fs_type(long fs_type);
// The id-mapping configuration file (null: /etc/idmapd.conf); forgets the cached domain.
extern "C" void sysutl_nfs4_set_idmapd_path(const char *path);
