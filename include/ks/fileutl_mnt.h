// Host:path names and the mount table: the name under which the host that stores a file knows
// it ("where"), the local path of such a name ("unwhere"), a path to the same object that
// works from other hosts, the host that serves a path, host-name equality by name or address,
// this host's alternate names, and the mount-table queries beneath them (a shared cache of the
// table, the mount point of a path, soft network mounts).
//
// Contract of this layer:
// - A host:path text has its host before the first ":" and its path after it; a text without
//   ":" has no host. Host names compare in full, never by a prefix.
// - The mount table is "/etc/mtab", read into one process-wide cache that every query shares
//   through handles; a cache is replaced, never changed, so an open handle keeps reading the
//   entries it started with. A table in a regular file is read again when its modification
//   time, size or inode changes, and also when it was read in the very second of its last
//   change; the kernel's table (/proc) is read again when the kernel reports a change of the
//   mount namespace (POLLPRI) and, where the kernel reports none, after FILEUTL_MNT_PROC_LIFE
//   seconds. Entries of type "ignore" or with the option "ignore" are not kept.
// - Mount options match whole option words only ("soft" never matches "nosoft" or "softer").
// - Where asks libmount ("libmount.so.1", loaded at run time once per process) first and falls
//   back to the scan of the cached table whenever libmount is missing or gives no answer; a
//   failing libmount never fails a call.
// - Results go to the caller's buffers, always terminated; a result that does not fit fails
//   with ENAMETOOLONG. Functions return 0 for success and -1 with errno for failure unless said
//   otherwise. An unreadable table prints "Unable to open %s: %s" with "mount table".
// - Configuration: "automount_prefix" (first line: the automounter's prefix, "/tmp_mnt" when
//   the file is missing, nothing when it is empty) and "alternate_hostnames" (one name of this
//   host per line) in the host-data configuration directory; both are read once per process
//   (a missing alternate-names file is not looked for again). KVNE_GPATH_HINTS: directories
//   ("dir1:dir2") under which fileutl_path_locate looks for host/path, before the automounter
//   directories "/net", "/hosts" and "/nfs"; set and empty, the path given is the global path.
// - Every function is safe in several threads; the cache, the libmount binding and the
//   automount prefix each have a lock of their own.
#pragma once

#include <mntent.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FILEUTL_MNT_PROC_LIFE 2  // seconds a copy of the kernel's table is trusted without news

// ---- The mount-table cache ----

typedef struct fileutl_mnt_hdl fileutl_mnt_hdl_t;  // a reader of the current cache

// A new handle on a current copy of the table, or null when the table cannot be read.
fileutl_mnt_hdl_t *fileutl_setmntent(void);
// The next entry (heap copies of the four texts; dump frequency and pass number -1), or null
// at the end. Entries stay valid while the handle is open.
struct mntent *fileutl_getmntent(fileutl_mnt_hdl_t *handle);
// The option word in the entry's options (the whole word, as the system's hasmntopt), or null.
char *fileutl_hasmntopt(const struct mntent *entry, const char *option);
// Closes the handle; a replaced cache goes with its last handle.
void fileutl_endmntent(fileutl_mnt_hdl_t *handle);
// Frees the current cache when no handle is open on it: 0; -1 (nothing changed) otherwise.
int fileutl_flushmntent(void);

// ---- Paths and mounts ----

// The current directory: 0 or -1.
int fileutl_getcwd(char *buffer, size_t size);
// The same without the automount prefix at its front (when the prefix is followed by "/" or
// ends the directory).
int fileutl_getcwd_noauto(char *buffer, size_t size);
// TRUE when some entry's mount directory is exactly the path.
int fileutl_is_mount_point(const char *path);
// The mount directory that holds the path (the longest covering entry; "/" when none).
int fileutl_mount_pname(const char *path, char *buffer, size_t size);
// TRUE when the mount that holds the path is a network mount ("host:path" name) with the
// option word "soft".
int fileutl_is_softmnt(const char *path);

// ---- Where and unwhere ----

// The host:path text of a local path: this host's name and the absolute path for a local file,
// the server's name and path for a file on a network mount, the automounter's host for
// /net/host/..., /hosts/host/... and /nfs/host/... .
int fileutl_where(const char *path, char *buffer, size_t size);
// The same; with host_only nonzero only the host.
int fileutl_where_int(const char *path, char *buffer, size_t size, int host_only);
int fileutl_path_host(const char *path, char *buffer, size_t size);
// *equal: whether the host of the path equals host (this host's name when null), by
// fileutl_hosts_equal. 0, or -1 when the host of the path cannot be found.
int fileutl_path_host_cmp(const char *path, const char *host, int *equal);
// The local path of a host:path text: through this host's names and the mount table, then
// through the automounter directories and the login user's home directory. On failure the
// buffer may hold a rejected candidate.
int fileutl_unwhere(const char *host_path, char *buffer, size_t size);
// The host and host path of a path and a path to it that works from other hosts. 0 found;
// 1 when the where-text has no host; -1 otherwise (ENAMETOOLONG when a text does not fit its
// buffer). On every failure the three buffers are left empty.
int fileutl_path_locate(const char *path, char *host, size_t host_size, char *host_path,
                        size_t host_path_size, char *global, size_t global_size);
// The host that serves a path (empty for this host) and the directory that holds it there
// (the exported directory, or the local mount directory). 0, or -1 when the path cannot be
// made absolute (EINVAL for a remote host and mount_size 0).
int fileutl_get_location(const char *path, char *host, size_t host_size, char *mount,
                         size_t mount_size);

// ---- Hosts ----

// TRUE when the names are equal as they stand or ignoring case.
int fileutl_hostnames_equal(const char *a, const char *b);
// TRUE when the names are equal ignoring case, or when some address of the one is an address
// of the other (same family); FALSE when either does not resolve.
int fileutl_hosts_equal(const char *a, const char *b);
// TRUE when the name is this host's name (fileutl_hosts_equal) or one of its alternate names.
int fileutl_is_localhost(const char *name);
// The alternate-names file opened for reading, or null (missing: never looked for again).
FILE *fileutl_set_alt_hostname(void);
// The next name without its newline, in buffer; null at the end. A line longer than the
// buffer is skipped whole.
char *fileutl_get_alt_hostname(FILE *stream, char *buffer, size_t size);
void fileutl_end_alt_hostname(FILE *stream);
// When host is this host, path is copied to buffer (-1 when it does not fit); otherwise the
// buffer is left alone. 0.
int fileutl_pick_path(const char *host, const char *path, char *buffer, size_t size);
// *found = 0: no other local path is known on this platform. 0.
int fileutl_get_local_path(const char *name, int *found);

#ifdef __cplusplus
}
#endif
