// The view's storage pool: the directory ".s" of the view directory with its 57 bucket
// directories and "lost+found", the names of the containers that hold the data of view-private
// files (and the copies of VOB files), the container operations of the agent's server, the
// deletion of an inode together with its container, and the scrubber that retries containers
// whose removal was refused.
//
// Contract of this layer:
// - All paths are relative to the working directory, the view directory. Container names are
//   relative to ".s" ("bucket/leaf"); the paths of the container operations are relative to the
//   view directory.
// - A path never leaves the pool: its components are opened one by one from the pool's
//   descriptor (or, for a container operation's path outside ".s", from the view directory)
//   without following a symbolic link, and every change is made relative to the descriptor of
//   the directory that holds the object. A symbolic link planted as a component refuses the
//   path (ELOOP or ENOTDIR); one planted as the object itself is handled as the link, never as
//   its target. ".s" itself may be a link (the view's owner may place the pool elsewhere).
// - Names are checked where they come in and again before they are used: a container name must
//   not be empty, must not start with "/" and must hold no component "..", a suffix must hold no
//   "/" (tarn_storage_name_check; ".." compared byte for byte).
// - Renames never replace an existing object (rename without replacement, or link and unlink
//   where the file system cannot refuse a replacement itself).
// - The container operations do not authorise their caller: the agent's server checks who may
//   ask before it calls them. They apply the caller's group only when the caller's credentials
//   hold it as a Unix group (otherwise 1063).
// - The inode deletion and the scrubber run inside the layer's transactions (skfdb_db.h); the
//   pool and name operations need none.
// - Statuses are tbs_status_t; where an operation returns 0 or -1 instead, errno tells why.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "ks/credutl.h"
#include "ks/rt.h"
#include "skfdb/skfdb_build.h"
#include "skfdb/skfdb_schema.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// ---- The pool ----
#define SKF_POOL_BUCKETS 57
#define SKF_POOL_BUCKET_FORMAT "%s%c%05d"     // pool, "/", bucket number
#define SKF_POOL_LOST_FOUND "lost+found"
#define SKF_POOL_LEAF_EXTRA 7                 // five-digit bucket, "/" and the NUL
#define SKF_POOL_PROBE_LEN 255                // the probe name of the name-length limit
#define SKF_POOL_TRUNCATING_LIMIT 14          // the limit taken when names are cut or refused

// The pool directory's name (".s").
extern const char storage_pool[];
// The pool's read-only descriptor, kept open by tarn_storage_init only when ".s" lies on
// another device than the view directory; -1 otherwise.
extern int storage_pool_fd;
// The size limit, NUL included, of a container name relative to ".s": the longest leaf name of
// the pool's file system plus 7. 0 until tarn_storage_init has run.
extern size_t max_leaf_len;
// The process-wide name counter: the clock's seconds at first use, one more for every name.
extern uint64_t name_sequencer;

// Sets up the pool: ".s" and its buckets, the name-length limit; keeps the pool's descriptor
// open when ".s" lies on another device than the view directory. 0, or -1 after a message.
int tarn_storage_init(void);

// ---- Container names ----
// The bucket of a name: the object identifier's 32-bit hash modulo 57.
uint32_t tarn_storage_bucket(const tbs_oid_t *oid);
// 0 when name can stand for a container name relative to ".s" (not empty, not absolute, no
// ".." component); else 1072 (quietly).
tbs_status_t tarn_storage_name_check(const char *name);

// Makes a free container name for the inode dbid into buf (size bytes): the bucket of
// bucket_oid, "/", the dbid and the counter in hexadecimal, then suffix (cut to fit; a final
// "." becomes "!"). obj_oid is not consulted. A name that exists already is retried with the
// next counter value. 0, or -1 with errno ENAMETOOLONG (size 20 or less, or the path too
// long), EINVAL (a suffix holding "/"), EEXIST (no free name), or after a printed message.
int tarn_storage_create(const tbs_oid_t *bucket_oid, const tbs_oid_t *obj_oid, const char *suffix,
                        tbs_dbid_t dbid, char *buf, size_t size);

// Removes the container file: 0 when removed or already gone; 1072 for a refused name; 1084
// when the path is too long; else the status of the system error (1063 when access is refused,
// reported only when "skiff_db_utls" is traced at level 1).
tbs_status_t tarn_storage_remove(const char *name);
// Removes the directory container: 0 when removed, gone or refused with EEXIST; 1 when it is
// not empty; -1 otherwise (the path too long, a refused name: errno tells).
int tarn_storage_remove_dir(const char *name);

// Moves the container at source (".s/" and its name) into ".s/lost+found" under its own leaf
// name, or under the text form of a new identifier when that name is taken. 0 and the new path
// in dest; on failure dest is empty: 1052 when the source is gone (quietly), 1084 when the new
// path does not fit, 1072 for a source that is no container path of the pool (after a
// message), else 1008 after a message.
tbs_status_t move_to_lost_and_found(const char *source, size_t size, char *dest);

// ---- Container operations of the agent's server ----
// The handle of the request (defined with the server's operations; not consulted here).
struct tarn_server_handle;

#define SKF_POOL_TYPE_FILE 1
#define SKF_POOL_TYPE_DIRECTORY 2

// The process's identifier credentials (fetched once; a failure ends the process).
const credutl_sid_credentials_t *skiff_my_creds(void);

// Creates a file (type 1) or directory (type 2) at path owned by the process's user and the
// caller's group with mode (set-user-id and sticky bits dropped, set-group-id too when group
// execute is set). Without unique an existing object gives 1067 quietly; with it ".1", ".2"
// and so on are tried. *created: the path made (stg_free it).
tbs_status_t tarn_storage_create_container(struct tarn_server_handle *handle, const char *path,
                                           int unique, const credutl_sid_credentials_t *caller,
                                           int type, tbs_fmode_t mode, char **created);
// The status of the object at path itself (a symbolic link is not followed).
tbs_status_t tarn_storage_fstat_container(struct tarn_server_handle *handle, const char *path,
                                          tbs_fstat_db_t *fstat);
// Gives the object the process's user, the caller's group and mode (stripped as in creation).
tbs_status_t tarn_storage_protect_container(struct tarn_server_handle *handle, const char *path,
                                            const credutl_sid_credentials_t *caller,
                                            tbs_fmode_t mode);
// Removes a file or symbolic link, or a directory with its whole tree (1085 when the tree
// cannot be removed); 1072 for any other type.
tbs_status_t tarn_storage_remove_container(struct tarn_server_handle *handle, const char *path);
// Renames from to to (which must not exist: 1067), after setting from's times to now.
tbs_status_t tarn_storage_rename_container(struct tarn_server_handle *handle, const char *from,
                                           const char *to);
// Puts from in the place of to: an existing to (of from's type, else 1072) is removed first;
// signals are held off meanwhile.
tbs_status_t tarn_storage_replace_container(struct tarn_server_handle *handle, const char *from,
                                            const char *to);

// ---- Inode deletion and the scrubber (inside the layer's transactions) ----
#define SKF_POOL_STRAND_SECONDS 86400
#define SKF_POOL_SCRUB_SECONDS 60
#define SKF_POOL_SCRUB_BATCH 1000

// The scheduled scrubber run, or the null handle.
extern rt_handle_t tarn_db_container_deletion_callback_pending;
// The oid after which the next scan of stranded inodes starts (null: from the start).
extern tbs_oid_t tarn_db_stranded_container_starting_inode;

// Deletes the inode (of file type ftype) with its container, in a write transaction. With a
// lost+found buffer (lf_size bytes) a file container is moved to lost+found and its new path
// left there (empty when none); without one it is removed, and when that is refused (1063) the
// inode is stranded for a day instead (status 0). A directory must have no entries (1085).
tbs_status_t tarn_db_inode_delete(const view_build_rec *build, tbs_dbid_t dbid, tbs_ftype_t ftype,
                                  size_t lf_size, char *lf_buf);
// Schedules a scrubber run in 60 seconds unless one is pending; inside a transaction.
void tarn_db_sched_scrubber(void);
// The scrubber run (an event-loop timer): removes the containers of stranded inodes and the
// inodes with them, and gives up on those whose deadline has passed (their files stay).
void tarn_db_remove_stranded_containers_callback(void *argument);
