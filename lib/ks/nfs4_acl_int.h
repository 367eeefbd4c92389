// Internal interface of the NFSv4 list unit: the name of the extended attribute its path and
// descriptor functions use. Local file systems carry no NFSv4 list, so tests point these
// functions at an attribute of the "user." name space on a file of a temporary tree and run
// the real getxattr and setxattr calls on it; nothing else changes the name.
#pragma once

// The attribute in use: NFS4_ACL_XATTR unless a test set another.
const char *nfs4_acl_xattr_name(void);
// A test setting (the caller keeps the text alive; null restores NFS4_ACL_XATTR). Not
// thread-safe: set it before any list is read or written.
extern "C" void nfs4_acl_set_xattr_name(const char *name);
