// Loads and updates of load-rule scopes and their ends, the removal mark of a scope, the merge of
// a scope's names into another scope and the deletion of a scope with its versions, and the
// moves of names between scopes.
//
// Contract of this layer:
// - Every operation runs inside a write transaction its caller holds; a call outside one is a
//   broken invariant that ends the process. Scopes are named by identifier; a null identifier
//   where a target scope is asked for means the default scope.
// - A load or update of generation g begins by making g the scope's current generation and g - 1
//   its completed one (generations are unsigned: 0 - 1 wraps); its end records g as completed and
//   puts the scope back to idle. Between the two the scope is in the update state (2), for loads
//   as for updates; state 1 means removed (skfdb_scope.h). The default scope's state is never
//   changed by a begin.
// - The end of a load or update settles the saved readdir state (DIR_VER_SAVED) of every
//   directory version that the scope names: at the end of a load (restore_readdir set) a saved
//   state 3 makes the directory version read completely, any other keeps its readdir-done mark;
//   at the end of an update of a scope other than the default one, a saved state 2 or 3 makes it
//   read completely and then invalidates the names in it (which clears the mark again, so the
//   directory must be read anew), and 1 clears the mark. Either way the saved state goes to 0.
//   The default scope's directory versions are not changed by the end of its update.
// - Statuses: 0; 1002 a missing scope, or a directory version that an entry names; 1008 a failed
//   engine call (reported once); 1072 a merge of a scope into itself; the statuses of the
//   namespace operations called pass through. The first failure ends an operation; what it
//   wrote before stays until the caller aborts its transaction.
#pragma once

#include <stdint.h>

#include <vector>

#include "skfdb/skfdb_schema.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// ---- Beginning and ending ----
// Internal: the scope's current generation g, its completed one g - 1 and the state (or its
// state kept when state is SKF_DB_SCOPE_STATE_KEEP).
#define SKF_DB_SCOPE_STATE_KEEP (-1)
tbs_status_t skf_db_set_lr_scope_op_begin(const tbs_oid_t *scope_oid, uint32_t gn, int state);
// A load or update of the scope with generation gn: the scope goes to the update state.
tbs_status_t skf_db_begin_lr_scope_load(const tbs_oid_t *scope_oid, uint32_t gn);
tbs_status_t skf_db_begin_lr_scope_update(const tbs_oid_t *scope_oid, uint32_t gn);
// The same for the default scope, whose state is left as it is.
tbs_status_t skf_db_begin_def_scope(uint32_t gn);

// The end of a load: with commit, every name of the scope is stamped with gn and gn recorded as
// completed (state idle); without it, neither names nor scope change. With restore_readdir the
// saved readdir states are settled, with or without commit.
tbs_status_t skf_db_end_lr_scope_load(const tbs_oid_t *scope_oid, uint32_t gn, int commit,
                                      int restore_readdir);
// The end of an update: the names marked for removal (skf_db_mark_dir_ent_remove) are removed
// with what lies below them, directory versions last and deepest first; every other name is
// stamped with gn; the saved readdir states are settled; gn is recorded as completed.
tbs_status_t skf_db_end_lr_scope_update(const tbs_oid_t *scope_oid, uint32_t gn);
// skf_db_end_lr_scope_update of the default scope.
tbs_status_t skf_db_end_def_scope(uint32_t gn);

// The default scope's loads and updates per VOB: nothing to do; they return 0.
tbs_status_t skf_db_begin_def_scope_vob_load(const tbs_uuid_t *vob_uuid, uint32_t gn);
tbs_status_t skf_db_end_def_scope_vob_load(const tbs_uuid_t *vob_uuid, uint32_t gn);
tbs_status_t skf_db_begin_def_scope_vob_update(const tbs_uuid_t *vob_uuid, uint32_t gn);
tbs_status_t skf_db_end_def_scope_vob_update(const tbs_uuid_t *vob_uuid, uint32_t gn);

// ---- Removing scopes ----
// Puts the scope in the removed state (listed by skf_db_get_removed_lr_scopes only); the default
// scope is never marked (0, nothing written).
tbs_status_t skf_db_mark_lr_scope_removed(const tbs_oid_t *scope_oid);
// Merges the names of scope into target (null: the default scope): they keep their versions and
// take target's identifier and current generation, in the order they had. With delete_scope the
// emptied scope's record goes too (never the default scope's). 1002 when either scope is
// missing, before anything moves; 1072 when scope and target are the same scope.
tbs_status_t skf_db_remove_lr_scope(const tbs_oid_t *scope_oid, int delete_scope,
                                    const tbs_oid_t *target_oid);
// Removes every name of the scope with what lies below it (each version once: file versions and
// links first, then the directory versions, the last named first), then the scope's record;
// the default scope keeps its record.
tbs_status_t skf_db_delete_lr_scope(const tbs_oid_t *scope_oid);

// Internal: removes the version that entry names (kinds 6, 7, 8) with skf_db_remove_version;
// a directory version (kind 3) is only appended to dirs, to be removed by
// skf_db_lr_scope_remove_dir; other kinds are left alone. With reset_readdir the parent's
// readdir-done mark is cleared. 1008 when the address holds no name record.
tbs_status_t skf_db_lr_scope_remove_ver(db_address entry_dba, int reset_readdir,
                                        std::vector<db_address> &dirs);
// Internal: removes the directory versions that the entries of dirs name, from the last entry to
// the first; an entry removed already with an earlier directory is passed over.
tbs_status_t skf_db_lr_scope_remove_dir(int reset_readdir, const std::vector<db_address> &dirs);

// ---- Moving names between scopes ----
// Internal: moves the entry into the set of scope scope_oid (out of the scope set it is in, when
// it is in one). DIR_VER_ENT_SCOPE_OID is left to the caller. 1002 when the scope is missing;
// 1008 when a set step fails (the entry is never connected to another scope than the one asked).
tbs_status_t skf_db_dir_ver_ent_reconn_scope(db_address entry_dba, const tbs_oid_t *scope_oid);
// Internal: brings the entry to scope scope_oid (null: the default scope at its current
// generation) and generation scope_gn. changed is set when the scope changed, moved_to_default
// when it changed to the default scope. For a directory version that changed scope,
// other_scope_oid (may be null) gets the scope of another of its names in a different scope, or
// the null identifier. An entry already in the scope at that generation is not written.
tbs_status_t skf_db_dir_ver_ent_update_scope(db_address entry_dba, const tbs_oid_t *scope_oid,
                                             uint32_t scope_gn, tbs_oid_t *other_scope_oid,
                                             int *changed, int *moved_to_default);
// Internal: moves every name in directory version dir_node_id that is in another scope into
// scope_oid (null: the default scope), and the same below each directory version so moved; names
// already in the scope, and what lies below them, are not visited; generations do not change.
// 1002 when the node has no directory-version record.
tbs_status_t skf_db_dir_ver_reconn_sub_ver_scope(db_address vob_dba, uint32_t dir_node_id,
                                                 const tbs_oid_t *scope_oid);
