// Internal interfaces of the host:path and mount-table files: the cache and handle records,
// the scan of the table for a path, the libmount step of where, the helpers of host:path
// texts, and the settings through which tests point the cache and the libmount binding at
// files of their own.
#pragma once

#include <mntent.h>
#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include "ks/fileutl_mnt.h"
#include "ks/kvthread.h"
#include "ks/llist.h"

#define FILEUTL_MNT_PATH_SIZE 4097  // a path and its NUL
#define FILEUTL_MNT_HOST_SIZE 4097  // a host name and its NUL

// One copy of the table (a heap block). All fields are guarded by fileutl_mnt_crit.
typedef struct fileutl_mnt_cache {
    time_t mc_load_time;      // when the table was read
    time_t mc_mtab_time;      // its modification time then (0 until read)
    llist_d_node_t mc_entries;  // the entries in table order
    int32_t mc_refcount;      // open handles
    int mc_watch_fd;          // the kernel's table, polled for changes; -1 for a regular file
    struct timespec mc_mtim;  // regular file: modification time, size, device and inode
    off_t mc_size;
    dev_t mc_dev;
    ino_t mc_ino;
} fileutl_mnt_cache_t;

struct fileutl_mnt_hdl {
    fileutl_mnt_cache_t *fm_cache;
    llist_d_node_t *fm_next;  // the next entry to hand out; null at the end
};

// The cache's lock (counted, kind 1).
extern kvthread_mutex_t fileutl_mnt_crit;

// The table the cache reads ("/etc/mtab" unless a test set another).
const char *fileutl_mnt_table_path(void);

// The automounter directories, in the order in which they are tried.
#define FILEUTL_LEAD_NAME_COUNT 3
extern const char *const fileutl_lead_names[FILEUTL_LEAD_NAME_COUNT];

// The entry whose mount directory covers the absolute path (is a leading part of it ending at
// a "/" or at its end; "/" covers only "/"), the longest, the first of equal length. 0 with
// *handle open (close it) and *winner null when nothing covers; -1 with errno when the table
// cannot be read (after the "mount table" message), *handle null.
int fileutl_mnt_cover(const char *abs, fileutl_mnt_hdl_t **handle, struct mntent **winner);

// Prints error "Unable to open %s: %s" with "mount table" and the text of errno; errno kept.
void fileutl_mnt_report_unreadable(void);

// This host's name from the system (gethostname) into FILEUTL_MNT_HOST_SIZE bytes: 0, or -1
// after error "Operation %s: %s" with "gethostname".
int fileutl_mnt_hostname(char *buffer);

// TRUE when the name is one of the names of "alternate_hostnames" (by name, ignoring case).
int fileutl_is_alt_hostname(const char *name);

// The automount prefix (loaded on first use).
const char *fileutl_automount_prefix(void);

// The forms of a where result (0, or -1 with errno; ENAMETOOLONG when it does not fit):
// this host's name and the path; the automounter's host and the rest of a path under one of
// the lead names (/net/h/a/b gives h:/a/b; -1 with EINVAL for an empty host or another path);
// a network mount's source and the rest of the path below its mount directory (a source whose
// path part is "/" gives srv:/a, not srv://a). host_only gives the host alone.
int fileutl_where_local_form(const char *abs, char *buffer, size_t size, int host_only);
int fileutl_where_network_form(const char *abs, char *buffer, size_t size, int host_only);
int fileutl_where_source_form(const char *source, const char *target, const char *abs,
                              char *buffer, size_t size, int host_only);
// TRUE when the path begins with a lead name followed by "/".
int fileutl_has_lead_name(const char *abs);

// The libmount step of where for an absolute path: 1 when it decided (result in *rc: 0 with
// the answer in buffer, or -1 with errno), 0 when the mount-table way must answer.
int fileutl_libmount_where(const char *abs, char *buffer, size_t size, int host_only, int *rc);

// Host:path helpers: the length of the host part (text before the first ":"), or -1 when the
// text has no ":"; the path part (after the ":", or the whole text).
long fileutl_hp_host_len(const char *text);
const char *fileutl_hp_path(const char *text);
// TRUE when the host parts of a and b name the same host (fileutl_hosts_equal; a host part
// longer than FILEUTL_MNT_HOST_SIZE - 1 bytes names none).
int fileutl_hp_hosts_equal(const char *a, const char *b);
// The rest of a's path part after b's path part when b's is a leading part of a's (bytewise)
// and either neither text has a host or their hosts are equal; else null.
const char *fileutl_hp_path_prefix(const char *a, const char *b);
// Joins up to four texts into buffer: 0, or -1 with ENAMETOOLONG.
int fileutl_hp_join(char *buffer, size_t size, const char *a, const char *b, const char *c,
                    const char *d);

// The mount-table way of unwhere (this host's names, then the table's entries).
int fileutl_mtab_unwhere(const char *host_path, char *buffer, size_t size);
// The login user's home directory when where of it leads the host:path text: 0 with the home
// directory and the rest in buffer, -1 otherwise.
int fileutl_home_unwhere(const char *host_path, char *buffer, size_t size);

// ---- Test settings (never read from the environment or a file; not thread-safe: set them
// before the first use or between uses) ----
// The table the cache reads (null: "/etc/mtab"); the current cache is dropped at its next use.
void fileutl_mnt_set_table(const char *path);
// The library loaded as libmount (null: "libmount.so.1"); the binding is made afresh.
void fileutl_mnt_set_libmount(const char *path);
// Seconds a copy of the kernel's table is trusted (negative: FILEUTL_MNT_PROC_LIFE).
void fileutl_mnt_set_proc_life(int seconds);
