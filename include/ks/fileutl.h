// The file unit: files and directories themselves (path names as text are ks/fileutl_name.h,
// included below, so this one header gives both).
//
// It gives: the 2 GiB size check, creation of a chain of directories, byte-range write locks,
// directory handles and the reading of entries, renames (also to a name not yet taken), a line
// read with a time-out, the tree walk with callbacks before and after a directory's contents,
// thin wrappers of readlink, statvfs, stat and lstat, and the tree copy that keeps modes,
// times and owners and copies links, fifos and devices.
//
// Contract of this layer:
// - Functions return 0 for success and 1 (or -1 where stated) for failure with errno set;
//   walks and copies return the walk result (0 when everything went).
// - A status record whose link count (st_nlink) is 0 means that no status could be had.
// - Walks are serialised process-wide by the counted mutex fileutl_crit: raises of the walking
//   thread are held off until the walk ends; a callback may start a nested walk.
// - Walks and removals never follow a directory that was swapped for a symbolic link while
//   the walk ran: below the top every directory is opened relative to its parent's descriptor
//   without following links (unless FILEUTL_WALK_FOLLOW_ALL asks for that).
// - A copy never writes through a symbolic link at its target and never deletes or truncates
//   its source, however the target names it (another spelling, a hard link, a symbolic link):
//   source and target are compared by device and inode.
// - Error messages are error messages of _ks_ks_msg_table ("%s: %s\n" with the path and the
//   system's text), suppressed by FILEUTL_QUIET where an operation takes flags.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "ks/fileutl_name.h"
#include "ks/kvthread.h"
#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Directory handles ----------------------------------------------------------------------

#define FILEUTL_NAME_MAX 256  // bytes of an entry name with its NUL

// One directory entry as handed to callers.
typedef struct fileutl_dirent {
    uint64_t ino;               // inode number
    uint16_t reclen;            // always namlen + 18
    uint16_t namlen;            // name length without the NUL
    char name[FILEUTL_NAME_MAX];
} fileutl_dirent_t;

// Kinds of directory handle.
#define FILEUTL_DIR_FOLDING 0  // names are given in lower case when the reader asks for it
#define FILEUTL_DIR_PLAIN 1    // a plain system directory (the only kind this library makes)

// A directory handle (a heap block).
typedef struct fileutl_dir {
    int32_t kind;
    DIR *dir;
    fileutl_dirent_t entry;  // filled and returned by fileutl_readdir
} fileutl_dir_t;

// The directory operations through which a walk reads the file system.
typedef struct fileutl_dir_ops {
    int (*stat)(const char *path, int follow, struct stat *record);  // 0 or -1
    fileutl_dir_t *(*open)(const char *path);                        // handle or null
    int (*read)(fileutl_dir_t *handle, int fold, fileutl_dirent_t *entry,
                fileutl_dirent_t **result);                          // 0 or an error number
    int (*close)(fileutl_dir_t *handle);                             // 0 or 1
} fileutl_dir_ops_t;

// The standard set: fileutl_stat, fileutl_opendir, fileutl_readdir_r, fileutl_closedir.
extern const fileutl_dir_ops_t fileutl_std_dir_ops;

// ---- Walks ----------------------------------------------------------------------------------

// Node flags.
#define FILEUTL_WALK_CB_PRE 1   // call for a directory before its contents
#define FILEUTL_WALK_CB_POST 2  // call for a directory after its contents
// (every object that is not a directory is visited once, before, whatever the flags)

// Visits.
#define FILEUTL_VISIT_PRE 1   // before the contents, or a non-directory
#define FILEUTL_VISIT_POST 2  // after the contents

// Callback results: bit values, or a negative error.
#define FILEUTL_WALK_SKIP 1   // no further nodes for this object, no descent into it
#define FILEUTL_WALK_STOP 2   // end the walk
#define FILEUTL_WALK_ERROR (-4)      // an error of an object
#define FILEUTL_WALK_ATTR_ERROR (-8) // an attribute of a copy could not be set
#define FILEUTL_WALK_ABORT (-2)      // a copy that must stop (has the stop bit)

// The callback: user data, the object's full path, the walk's top path, the path of the
// object's directory relative to the top (null for the top and the objects directly in it),
// the object's leaf name (null for the top), its status (link count 0: none could be had),
// the visit and the depth (0 for the top).
typedef int (*fileutl_walk_fn_t)(void *user_data, const char *path, const char *top,
                                 const char *relative, const char *leaf,
                                 const struct stat *status, int visit, int depth);

// One node of a callback chain.
typedef struct fileutl_walk_cb {
    struct fileutl_walk_cb *next;  // null ends the chain
    int32_t flags;                 // FILEUTL_WALK_CB_*
    fileutl_walk_fn_t callback;
    void *user_data;
} fileutl_walk_cb_t;

// Walk and copy flags (the walk and fileutl_rm use the low five, the copy all of them).
#define FILEUTL_WALK_STOP_ON_ERROR 0x1u
#define FILEUTL_WALK_DESCEND 0x2u
#define FILEUTL_WALK_FOLLOW_TOP 0x4u
#define FILEUTL_WALK_FOLLOW_ALL 0x8u
#define FILEUTL_QUIET 0x10u
#define FILEUTL_VERBOSE 0x20u
#define FILEUTL_CP_MODES 0x100u
#define FILEUTL_CP_TIMES 0x200u
#define FILEUTL_CP_OWNER 0x400u
#define FILEUTL_CP_SPECIAL 0x800u
#define FILEUTL_CP_UPDATE 0x1000u
#define FILEUTL_CP_REPLACE 0x2000u
#define FILEUTL_CP_OWNER_WRITE 0x8000u
#define FILEUTL_CP_NO_SYNC 0x40000u

// Longest path a walk handles (its buffers hold this and a NUL).
#define FILEUTL_WALK_PATH_MAX 4096

// The walk's lock (counted kvthread mutex), held for the whole of each walk.
extern kvthread_mutex_t fileutl_crit;

int fileutl_walk_tree(const char *path, fileutl_walk_cb_t *nodes, uint32_t flags);
int fileutl_walk_tree_any(const char *path, fileutl_walk_cb_t *nodes,
                          const fileutl_dir_ops_t *ops, uint32_t flags);
// One directory level of a walk (internal to the two above; relative null for the top's
// contents).
int fileutl_walk_recurse(const char *top, const char *relative, fileutl_walk_cb_t *nodes,
                         const fileutl_dir_ops_t *ops, uint32_t flags, int depth);

// ---- Sizes, directories, locks --------------------------------------------------------------

#define FILEUTL_LARGE_FILE_LIMIT 0x80000000ull  // 2 GiB

// 1 when size is 2 GiB or more (after an error message when path is not null or empty).
int fileutl_chk_large_file_overflow(uint64_t size, const char *path);
// Makes the directory part of path exist (missing directories from the top down, with mode;
// the umask applies) and, when make_leaf is nonzero, path itself. 0, or 1 with errno.
int fileutl_mkpath(const char *path, int mode, int make_leaf);
// A non-blocking write lock (release) of length bytes from start; length 0: to the end.
// 0 or the system's error number.
int fileutl_lockfd(int fd, int64_t start, int64_t length);
int fileutl_unlockfd(int fd, int64_t start, int64_t length);

// A new handle of kind FILEUTL_DIR_PLAIN, or null with errno.
fileutl_dir_t *fileutl_opendir(const char *path);
// The next entry into *entry: 0 with *result = entry; 0 with *result null at the end; the
// system's error number, or -8 for a name that does not fit, with *result null.
int fileutl_readdir_r(fileutl_dir_t *handle, int fold, fileutl_dirent_t *entry,
                      fileutl_dirent_t **result);
// The same into the handle's own record; null at the end, on an error or a name too long.
fileutl_dirent_t *fileutl_readdir(fileutl_dir_t *handle, int fold);
// 0, or 1 (handle kept) when the system refuses to close.
int fileutl_closedir(fileutl_dir_t *handle);
// All names of the directory ("." and ".." included) as copies in area, in a growable array
// of pointers (ks_dynarray_t, same area) stored in *names; the number of names, or -1.
int fileutl_read_whole_dir(const char *path, stg_area_t *area, char ***names);

// ---- Renames --------------------------------------------------------------------------------

// The system's rename: 0 or 1.
int fileutl_rename(const char *from, const char *to);
// Renames from to the first free name among from + suffix, from + suffix + ".1", ".2", ...
// (the _ext form takes the separator byte; 0 means '.'). The name used goes to result (size
// bytes). An existing entry is never replaced, and a name that would not fit result is
// refused before anything is renamed. 0 with errno 0, or 1 with errno (ENAMETOOLONG).
int fileutl_rename_unique(const char *from, const char *suffix, size_t size, char *result);
int fileutl_rename_unique_ext(const char *from, const char *suffix, int separator, size_t size,
                              char *result);

// ---- A line with a time-out -----------------------------------------------------------------

// Waits at most *timeout (afresh for every wait) for the stream to become readable, then
// reads one line into buffer. 0 for a line, for the end (*eof = 1) and for a time-out
// (*timed_out = 1); 1 on a failure. A raise can end the wait.
int fileutl_fgets_or_timeout(FILE *stream, const struct timeval *timeout, int size,
                             char *buffer, int *eof, int *timed_out);

// ---- Status and links -----------------------------------------------------------------------

// stat (follow nonzero) or lstat; on failure record->st_nlink = 0. 0 or -1.
int fileutl_stat(const char *path, int follow, struct stat *record);
// TRUE when fileutl_stat succeeds.
int fileutl_exists(const char *path, int follow);
// The link's text, NUL-terminated; its length + 1, or -1 with errno (ENAMETOOLONG when the
// text fills the buffer).
int fileutl_readlink(const char *path, char *buffer, size_t size);

// The file-system record of fileutl_statfs (from statvfs; sizes cut to 32 bits).
typedef struct fileutl_statfs {
    uint32_t bsize;   // block size
    uint32_t frsize;  // fragment size
    uint64_t blocks;  // total blocks
    uint64_t bfree;   // free blocks
    uint64_t bavail;  // blocks available to unprivileged users
    uint64_t files;   // total file nodes
    uint64_t ffree;   // free file nodes
} fileutl_statfs_t;

// Copies the first length bytes of the record to *record; 0, or -1 when statvfs fails.
int fileutl_statfs(const char *path, void *record, size_t length);

// ---- Copy -----------------------------------------------------------------------------------

// Copies the file or tree at source to target with the walk and FILEUTL_CP_* flags; the walk
// result (0 when everything was copied). The same file as source and target gives EEXIST.
int fileutl_cp(const char *source, const char *target, uint32_t flags);
// Its two nodes: the copy node (every object, directories before their contents) and the post
// node (directories after their contents). User data: a fileutl_cp_info_t.
typedef struct fileutl_cp_info {
    const char *target;
    uint32_t flags;
} fileutl_cp_info_t;
int fileutl_cp_callback(void *user_data, const char *path, const char *top,
                        const char *relative, const char *leaf, const struct stat *status,
                        int visit, int depth);
int fileutl_cp_post_callback(void *user_data, const char *path, const char *top,
                             const char *relative, const char *leaf,
                             const struct stat *status, int visit, int depth);

#ifdef __cplusplus
}
#endif
