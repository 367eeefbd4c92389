// Directory versions and their entries: the DIR_VER record with its readdir-done mark and saved
// readdir state, the names (DIR_VER_ENT) under a directory version created, looked up, moved and
// removed, the listings of a directory version and the root directory of a VOB.
//
// Contract of this layer:
// - Conventions of the namespace objects hold (skfdb_vns_obj.h): transactions, VOB dbid against
//   address, node ids, statuses. Reading operations need any transaction, changing ones a write
//   transaction.
// - A name is at most SKF_DB_DIR_VER_ENT_NAME_MAX bytes: 144 inline, the rest in a byte chain
//   owned by the entry. A root entry (parent 0) has no name and belongs to no directory version.
// - A created entry is in its directory version's DIR_VER_ENT_SET (unless it is a root entry),
//   in the VER_ENT_SET or SLINK_ENT_SET of what it selects and in its scope's LR_SCOPE_SET. A
//   creation that cannot complete removes the entry again, or returns a failure on which the
//   caller must abort its transaction.
// - Name look-ups compare the VOB, the parent directory version, the hash and the whole name.
// - Lists are the caller's and are appended to; a failure in the middle of a listing returns at
//   once and leaves what was appended.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "skfdb/skfdb_schema.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// Scope operation codes of a load or update in progress.
#define SKF_DB_SCOPE_OP_LOAD 1
#define SKF_DB_SCOPE_OP_UPDATE 2

#define SKF_DB_DIRENT_NAME_SIZE 256

// One name of a directory version's listing.
typedef struct skiff_dirent {
    char name[SKF_DB_DIRENT_NAME_SIZE];  // terminated
    uint32_t node_id;   // a version's element, else the entry's own node id
    uint32_t position;  // 3 for the first name, one more for each next
} skiff_dirent;

// One entry of a directory version.
typedef struct skf_db_sub_vers {
    uint32_t node_id;  // DIR_VER_ENT_NODE_ID
    uint32_t mtype;    // DIR_VER_ENT_MTYPE
    db_address dba;    // the entry's address
} skf_db_sub_vers;

static_assert(sizeof(skiff_dirent) == 264, "skiff_dirent layout");
static_assert(sizeof(skf_db_sub_vers) == 12, "skf_db_sub_vers layout");

// ---- Directory-version records ----
// Creates the DIR_VER (created 1) or, when it exists (created 0), marks its saved state 3 for a
// load (scope_op 1) of a non-default scope.
tbs_status_t skf_db_create_dir_ver_rec(db_address vob_dba, uint32_t node_id, uint32_t parent_node_id,
                                       int scope_op, int non_default, int *created);
// Sets the readdir-done mark (node 0 does nothing); writes only when the mark changes.
tbs_status_t skf_db_ver_set_readdir_done_only(db_address vob_dba, uint32_t node_id, int mark);
// The mark, and the scope of the directory version's first name (left as they are when it has
// none). scope_oid and scope_gn may be null.
tbs_status_t skf_db_ver_get_readdir_done(tbs_dbid_t vob_dbid, uint32_t node_id, int *mark,
                                         tbs_oid_t *scope_oid, uint32_t *scope_gn);
// Clears the mark; for a load of a non-default scope also sets the saved state 3 (a null scope is
// the default one).
tbs_status_t skf_db_mark_saved_readdir_done(db_address vob_dba, uint32_t node_id,
                                            const tbs_oid_t *scope_oid, int scope_op);
// Sets the mark to 1, first confirming every name of the directory version when revalidate.
tbs_status_t skf_db_ver_set_load_done(tbs_dbid_t vob_dbid, uint32_t node_id, int revalidate);
// Sets the mark; with mark 1 also removes the names not confirmed (marked_stale tells whether
// that marked anything stale). dir_oid, when not null, receives the directory version's oid.
tbs_status_t skf_db_ver_set_readdir_done(tbs_dbid_t vob_dbid, uint32_t node_id, int mark,
                                         int *marked_stale, tbs_oid_t *dir_oid);

// ---- Entries ----
// Records a caller of skf_db_create_dir_ver_ent_rec already holds, each 0 when it does not: the
// directory version record of parent_node_id, the record node_id names (its version or link) and
// the scope the name goes into. Those looked up are filled in for the caller to keep.
typedef struct skf_db_ent_places {
    db_address parent;
    db_address target;
    db_address scope;
} skf_db_ent_places;

// Creates the name (null for a root entry) under parent_node_id selecting node_id of kind mtype
// in scope scope_oid (the null identifier: the default scope at its current generation) stamped
// with scope_gn. other_scope_oid, when not null and the kind is 3, receives the scope of another
// name of the same directory version in a different scope (or the null identifier). places (may
// be null): see skf_db_ent_places.
tbs_status_t skf_db_create_dir_ver_ent_rec(db_address vob_dba, uint32_t node_id,
                                           uint32_t parent_node_id, uint32_t mtype,
                                           const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                           const char *name, int *created,
                                           tbs_oid_t *other_scope_oid,
                                           skf_db_ent_places *places = nullptr);
// The entry of name in directory version parent_node_id: found 0 (status 0) when there is none.
tbs_status_t skf_db_dir_ver_ent_lookup_name(db_address vob_dba, uint32_t parent_node_id,
                                            const char *name, int *found, db_address *entry_dba);
// The entry of name in directory version parent_node_id read into ent (its address in
// entry_dba, which may be null): 1002 when there is none, 1008 for a failed read (reported with
// tag). The entry is left the current record.
tbs_status_t skf_db_dir_ver_ent_read_name(db_address vob_dba, uint32_t parent_node_id,
                                          const char *name, const char *tag,
                                          vns_db_dir_ver_ent *ent, db_address *entry_dba);
// The same for the first entry of node node_id.
tbs_status_t skf_db_dir_ver_ent_read_node(db_address vob_dba, uint32_t node_id, const char *tag,
                                          vns_db_dir_ver_ent *ent, db_address *entry_dba);
// The public look-up: node id and kind (0 first), scope and generation of the name; 1002 when
// missing; 1033 (outputs filled) when the name is not validated or its version is stale.
tbs_status_t skf_db_vns_ver_lookup_name(tbs_dbid_t vob_dbid, uint32_t parent_node_id,
                                        const char *name, uint32_t *node_id, uint32_t *mtype,
                                        tbs_oid_t *scope_oid, uint32_t *scope_gn);
// The name of entry rec (at entry_dba), terminated; 1084 when it does not fit bufsize.
tbs_status_t skf_db_get_dir_ver_ent_pname(db_address entry_dba, const vns_db_dir_ver_ent *rec,
                                          size_t bufsize, char *buf);
// The name of the node's first entry (buf may be null: only the existence is checked).
tbs_status_t skf_db_dir_ver_ent_get_name(db_address vob_dba, uint32_t node_id, size_t bufsize,
                                         char *buf);
// Makes entry entry_dba select new_node_id (validated, stamped with scope_gn, in scope
// scope_oid; the null identifier or null: the default scope at its current generation) and moves
// it between the target sets. The new target is found before anything changes.
tbs_status_t skf_db_dir_ver_ent_move(db_address vob_dba, uint32_t new_node_id, db_address entry_dba,
                                     const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                     int *moved_to_default, uint32_t *old_node_id);
// Moves every name of directory version old_dir into new_dir (not validated, same order); with
// carry, new_dir's saved state becomes 2 when old_dir was completely read, else 1.
tbs_status_t skf_db_dir_ver_update_dbid(db_address vob_dba, uint32_t old_dir, uint32_t new_dir,
                                        int carry);
// Disconnects the entry from all its sets and deletes it with its name's byte chain.
tbs_status_t skf_db_remove_one_dir_ver_ent(db_address entry_dba);
// Marks the name that selects obj_oid in the directory element's version for removal at the end
// of its scope's update.
tbs_status_t skf_db_mark_dir_ent_remove(const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_elem_oid,
                                        const tbs_oid_t *obj_oid, const char *name);

// ---- Listings ----
tbs_status_t skf_db_ver_get_sub_vers(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                     std::vector<skiff_dirent> &list);
tbs_status_t skf_db_get_sub_vers(db_address vob_dba, uint32_t dir_node_id,
                                 std::vector<skf_db_sub_vers> &list);
tbs_status_t skf_db_ver_get_sub_vers_dbid(tbs_dbid_t vob_dbid, uint32_t dir_node_id,
                                          std::vector<uint32_t> &list);

// ---- The root directory of a VOB ----
// The root's node id (0 first) and the scope generation of its entry; 1002 when there is none.
tbs_status_t skf_db_get_vob_root_dir(tbs_dbid_t vob_dbid, uint32_t *root_node_id,
                                     uint32_t *scope_gn);
// True when the VOB has a root directory version that is not stale.
tbs_boolean_t skf_db_vob_has_root_dir(tbs_dbid_t vob_dbid);
tbs_status_t skf_db_add_vob_root_dir(tbs_dbid_t vob_dbid, uint32_t node_id);

// The marks of the names and versions, and the moves of names between scopes, that this layer
// relies on.
#include "skfdb/skfdb_scope_load.h"
#include "skfdb/skfdb_vns_valid.h"
