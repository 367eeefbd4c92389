// The object-level namespace operations: one change or query of an object of the agent's
// object cache applied to the view database (names looked up, directories and links read,
// objects created, linked, unlinked and deleted, attributes, kinds and identifiers changed,
// hijacks recorded and cleared, a view-private directory adopted by a VOB directory's cover),
// with the cache told of each change.
//
// Contract of this layer:
// - Each operation runs its record operations in one transaction of its own (skfdb_db.h): a
//   caller must not hold one. A failing write operation aborts its transaction and so leaves
//   the database as it was. Covers that an operation needs are made first, each in a write
//   transaction of its own (create_cover_inode), and stay made when the operation then fails.
// - The cache (skfdb_obj_cache.h) hears of a change after the record operations that make it
//   have succeeded and before the transaction ends; tarn_db_create asks it for the new object,
//   and tarn_db_create and tarn_db_adopt tell it of the name, after the end.
// - The operations that act on an object's own inode (readdir, readlink, the container path,
//   delete, kind, identifier and attribute changes) take a view database inode; any other dbid
//   is refused with 1008. The others work in the object's view object (obj_2view_obj) or in the
//   cover of its element, and give 1002 without a message when there is no view object.
// - These operations do not authorise their caller: the agent's server authenticates its
//   clients and checks who may change what before it calls them.
// - Each operation returns its status and prints one message on failure, except for the quiet
//   statuses its declaration names (1022: the view needs recovery; 1080: it is read-only). A
//   cover that cannot be made is reported once, by create_cover_inode.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "ks/credutl_sid.h"
#include "skfdb/skfdb_build.h"
#include "skfdb/skfdb_obj_cache.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// ---- Attribute changes ----
// Flag word bits of view_set_attr: what to copy into the stored status.
#define VIEW_ATTR_MODE 0x2u           // the low 12 bits of the mode
#define VIEW_ATTR_OWNER 0x4u
#define VIEW_ATTR_GROUP 0x8u
#define VIEW_ATTR_SIZE 0x80u
#define VIEW_ATTR_ATIME 0x100u
#define VIEW_ATTR_MTIME 0x200u
#define VIEW_ATTR_MODE_BIT31 0x80000000u  // bit 31 of the mode
// The bits that also set the change time to the view time.
#define VIEW_ATTR_CTIME_BITS (VIEW_ATTR_MODE | VIEW_ATTR_OWNER | VIEW_ATTR_GROUP | VIEW_ATTR_SIZE | VIEW_ATTR_MTIME)

struct view_set_attr {
    uint32_t flags;         // VIEW_ATTR_*
    tbs_ftype_t type;       // the file type (of a new object)
    tbs_fmode_t mode;
    credutl_sid_t owner;
    credutl_sid_t group;
    int64_t size;
    struct timeval atime;
    struct timeval mtime;
};

// The agent's version status, as far as hijacks go: the two identifiers recorded with a
// hijacked name.
struct view_vstat {
    tbs_oid_t hijack_oid1;
    tbs_oid_t hijack_oid2;
};

// ---- Entry states ----
// Bits of a name's state kept when it becomes a white-out, and when it is created or linked.
#define TARN_ENT_WHITEOUT_KEEP 0x201c20u
#define TARN_ENT_LINK_KEEP 0x200820u

// The size of the name tarn_db_rename_unique hands back, NUL included.
#define TARN_UNIQUE_NAME_SIZE 256

// ---- Covers ----
// The cover of obj (a view database inode is its own; a known cover is returned as it is),
// made when missing with the VOB record when that is missing too, and set in the cache. Null
// with *status on failure (reported unless 1022 or 1080).
obj_entry *create_cover_inode(obj_entry *obj, tbs_status_t *status);

// ---- Queries ----
// The name in the directory's view object: its target's dbid (0 for none) and entry flags.
// Quiet: 1002, 1022.
tbs_status_t tarn_db_lookup(obj_entry *dir, const char *name, tbs_dbid_t *dbid, uint32_t *state);
// The directory's entries after cookie as view_db_readdir_entry records (skfdb_dir.h).
// Quiet: 1022.
tbs_status_t tarn_db_readdir(obj_entry *dir, int cookie, void *buf, size_t bufsize, size_t *used,
                             int32_t *done);
// The object's text (a symbolic link's target). Quiet: 1022, 1087.
tbs_status_t tarn_db_readlink(obj_entry *obj, size_t bufsize, char *buf);
// The path of the object's container (".s/" and its name), or an empty path when it has none
// or on failure. Quiet: 1022, 1087.
tbs_status_t tarn_db_cltxt_name(obj_entry *obj, size_t size, char *path);

// ---- Changes of one object ----
// Deletes the object's inode with its container (a directory is refused with 1001); the
// caller's reference is given up either way. Quiet: 1022, 1080.
tbs_status_t tarn_db_delete(obj_entry *obj);
// Changes a view-private object's kind to another view-private kind (else 1008). Quiet: 1022,
// 1080.
tbs_status_t tarn_db_set_mtype(obj_entry *obj, vob_mtype_t mtype);
// Gives the object a new oid and the kind of the build session (build: null or session 0 for
// none); an object without a container gets a container name. The caller's reference is given
// up either way. Quiet: 1022, 1080.
tbs_status_t tarn_db_choid(const view_build_rec *build, obj_entry *obj, const tbs_oid_t *oid);
// Copies the selected attributes into the object's stored status. Quiet: 1022, 1080.
tbs_status_t tarn_db_setattr(obj_entry *obj, const view_set_attr *attr);

// ---- Names ----
// Sets the state of name (masked with TARN_ENT_WHITEOUT_KEEP). Quiet: 1022, 1080.
tbs_status_t tarn_db_state_set(obj_entry *dir, const char *name, uint32_t state);
// Unlinks name, whose entry flags are state: with name-state bit 0 or 1 the name stays as a
// white-out, else it goes; its target loses a link and goes at none (a view-private directory:
// when empty; a directory element's cover stays). Quiet: 1022, 1080, 1085.
tbs_status_t tarn_db_unlink(const view_build_rec *build, obj_entry *dir, const char *name,
                            uint32_t state);
// Links name to target's cover (null: a white-out), replacing an existing name when state
// says it exists (SKF_DB_ENT_ALWAYS without SKF_DB_ENT_NO_INODE). Quiet: 1022, 1080.
tbs_status_t tarn_db_link(const view_build_rec *build, obj_entry *dir, const char *name,
                          obj_entry *target, uint32_t state);
// Creates a view-private object (kind 22 with kind_flag, else 19) of oid named name in the
// directory, with the attributes of attr, the given container name or a new one for files;
// returns the cache's object for it, or null with *status. Quiet: 1022, 1080.
obj_entry *tarn_db_create(const view_build_rec *build, obj_entry *dir, const char *name,
                          const tbs_oid_t *oid, const view_set_attr *attr, uint32_t state,
                          int kind_flag, const char *container, tbs_status_t *status);
// Moves the entries of the view-private directory name of dir into the cover of the VOB
// directory element elem, then unlinks name (deleting the emptied directory). Both objects must
// be VOB objects and elem a directory element (else 1001). build is not consulted. Quiet:
// 1022, 1080.
tbs_status_t tarn_db_adopt(const view_build_rec *build, obj_entry *dir, obj_entry *elem,
                           const char *name, uint32_t state);

// ---- Hijacks ----
// The hijack identifiers of name in the cover of the object's element. Quiet: 1002, 1022, 1072.
tbs_status_t tarn_db_hijack_get(obj_entry *obj, const char *name, view_vstat *vstat);
// Records them (the name must be marked hijacked, unless both are null).
tbs_status_t tarn_db_hijack_set(obj_entry *obj, const char *name, const view_vstat *vstat);
// Clears the hijack of name (1002 when it is not hijacked): its hijack and name-state bit 0
// and its identifiers.
tbs_status_t tarn_db_unhijack(obj_entry *obj, const char *name);
// Clears the hijack of name in the directory of the object's element and unlinks it. Quiet:
// 1002.
tbs_status_t tarn_db_remove_hijack(obj_entry *obj, const char *name);
// Renames name to the first free one of name+suffix, name+suffix+".1", ".2", ... (each within
// TARN_UNIQUE_NAME_SIZE, else 1084), handed back in out (TARN_UNIQUE_NAME_SIZE bytes).
tbs_status_t tarn_db_rename_unique(obj_entry *obj, const char *name, const char *suffix, char *out);
