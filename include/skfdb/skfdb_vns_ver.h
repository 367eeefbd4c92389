// Versions, root directory versions and symbolic links of the versioned namespace: their entry
// under a name (created, refreshed, replaced), the readers, hard links, and the removal of a
// name, of a directory version with what lies below it and of a version by node id.
//
// Contract of this layer:
// - Public operations take a VOB dbid (the VOB record's address with the high bit set): 0 gives
//   1002, a value without the high bit 1008. Operations marked internal take the plain VOB
//   address and do no such check. Objects are named by their node id within the VOB.
// - Creations and removals need a write transaction, the readers any transaction; a call
//   outside one is a broken invariant that ends the process. A failed engine call is reported
//   once (skf_ostra_err) and gives 1008; the caller then aborts its transaction, so nothing of
//   a failed operation stays.
// - A version lives as long as a name selects it; the last name's removal deletes the version
//   record, its object record and, for a directory version, its directory-version record.
// - A version is created only together with its element in the database: when the element's
//   oid names no element record, or the version cannot join it, the creation fails (1002 or the
//   element step's status) and nothing stays after the caller's abort.
// - A name already held by an object of another kind or of another element is cleared first
//   (that object removed with what lies below it); the name is cleared at most twice, one still
//   held after that gives 1008.
// - Names are at most 255 bytes (1084 for longer), link texts at most 1023 (1084).
// - Outputs are set to 0 / the null identifier before any work; every output pointer marked
//   "may be null" is filled only when given.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <vector>

#include "skfdb/skfdb_schema.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// Scope operations (what the caller's scope is doing): it decides the saved readdir state.
#define SKF_DB_SCOPE_OP_LOAD 1
#define SKF_DB_SCOPE_OP_UPDATE 2

// ---- Creation ----

// A file or directory version (kind 3, 6 or 8) of element elem_oid named name in directory
// version parent. node_id gets the version's node id; other_scope_oid (may be null) the scope
// of another name of the same directory version in a different scope, or null; parent_oid (may
// be null) the parent's oid.
tbs_status_t skf_db_create_vns_ver(tbs_dbid_t vob_dbid, uint32_t parent_node, const tbs_oid_t *ver_oid,
                                   const tbs_oid_t *elem_oid, uint32_t mtype, const struct timeval *time,
                                   const char *name, const tbs_fstat_db_t *fstat, const tbs_oid_t *scope_oid,
                                   uint32_t scope_gn, int scope_op, uint32_t *node_id,
                                   tbs_oid_t *other_scope_oid, tbs_oid_t *parent_oid);

// The VOB's root directory version; records it in the VOB record.
tbs_status_t skf_db_create_root_dir(tbs_dbid_t vob_dbid, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
                                    const struct timeval *time, const tbs_fstat_db_t *fstat,
                                    const tbs_oid_t *scope_oid, uint32_t scope_gn, int scope_op,
                                    uint32_t *root_node);

// A symbolic link named name in directory version parent with the text (at most 1023 bytes).
tbs_status_t skf_db_create_vns_slink(tbs_dbid_t vob_dbid, uint32_t parent_node, const tbs_oid_t *slink_oid,
                                     const struct timeval *time, const char *name, const char *text,
                                     const tbs_fstat_db_t *fstat, const tbs_oid_t *scope_oid, uint32_t scope_gn,
                                     uint32_t *node_id, tbs_oid_t *parent_oid);

// Internal: the object and version records of a new version, joined to its element's version
// set. 1002 when elem_oid names no element of the VOB. elem_node: the element's node when the
// caller's creation check found it (skf_db_obj_check.elem_node), else 0 to look it up. ver_dba
// (may be null) receives the new version record's address.
tbs_status_t skf_db_create_ver_rec(db_address vob, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
                                   uint32_t elem_node, uint32_t mtype, const struct timeval *time,
                                   const tbs_fstat_db_t *fstat, uint32_t *node_id,
                                   db_address *ver_dba = nullptr);

// Internal: the number of names of the version that entry (a plain address) selects. With
// other_scope_oid given: the scope of the first other name whose scope differs from entry's, or
// null. Else, with scope_oids given: it is emptied and gets the scopes of all other names.
tbs_status_t skf_db_ver_has_hardlink(db_address entry, tbs_oid_t *other_scope_oid,
                                     std::vector<tbs_oid_t> *scope_oids, int64_t *count);

// ---- Readers (any transaction) ----

// A version: oid, kind, time and file status (size and reserved word included); name (the
// first name's, name_size bytes with its terminator; 1084 when it does not fit), checkout mark
// and element oid when given. Each output may be null.
tbs_status_t skf_db_get_ver_info(tbs_dbid_t vob_dbid, uint32_t node, size_t name_size, tbs_oid_t *oid,
                                 uint32_t *mtype, int32_t *checked_out, struct timeval *time, char *name,
                                 tbs_fstat_db_t *fstat, tbs_oid_t *elem_oid);

// A version without its name; the checkout mark from its element (1002 when it has none).
tbs_status_t skf_db_get_ver_vstat(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *oid, uint32_t *mtype,
                                  struct timeval *time, tbs_fstat_db_t *fstat, int32_t *checked_out,
                                  tbs_oid_t *elem_oid);

// The two halves of skf_db_get_ver_vstat, for a reader that may know the element's part
// already: the version's own part with its VOB's address, its element's node id and (when stale
// is not null) the stale mark skf_db_ver_get_stale gives, then the element's checkout mark and
// oid.
tbs_status_t skf_db_get_ver_vstat_head(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *oid,
                                       uint32_t *mtype, struct timeval *time, tbs_fstat_db_t *fstat,
                                       db_address *vob, uint32_t *elem_node, uint32_t *stale);
tbs_status_t skf_db_get_ver_vstat_elem(db_address vob, uint32_t elem_node, int32_t *checked_out,
                                       tbs_oid_t *elem_oid);

// The VOB's root directory version (1002 when the VOB has none); scope oid and generation of
// its entry (left null / 0 when it has none). Each output may be null.
tbs_status_t skf_db_get_root_dir_info(tbs_dbid_t vob_dbid, tbs_oid_t *oid, int32_t *checked_out,
                                      struct timeval *time, tbs_fstat_db_t *fstat, tbs_oid_t *scope_oid,
                                      uint32_t *scope_gn);

// A symbolic link: oid, time, file status (size = text length); the first name and the text,
// each into a buffer of buf_size bytes when given (1084 when it does not fit with its terminator).
tbs_status_t skf_db_get_slink_info(tbs_dbid_t vob_dbid, uint32_t node, size_t buf_size, tbs_oid_t *oid,
                                   struct timeval *time, char *name, char *text, tbs_fstat_db_t *fstat);

// ---- Removal (write transaction) ----

// Internal: removes one name of a version (entry when not 0, else its first name in parent when
// parent is not 0, else none) and the version itself when that was its last name. A directory
// version that still holds names gives 1008.
tbs_status_t skf_db_remove_one_ver(db_address vob, uint32_t node, uint32_t parent, db_address entry);

// Internal: the same for a symbolic link (its text's byte chain goes with it).
tbs_status_t skf_db_remove_one_slink(db_address vob, uint32_t node, uint32_t parent, db_address entry);

// Internal: removes the name entry of node (kind mtype) in parent with what lies below it. For
// a directory version with other names in the default scope only, the directory and everything
// below it is marked stale and *marked_stale set (it is set to 0 first).
tbs_status_t skf_db_remove_version(db_address vob, uint32_t node, uint32_t mtype, uint32_t parent,
                                   db_address entry, int *marked_stale);

// Removes the first name of a version or link with what lies below it; elements give 1002. For
// a VOB's root directory version the whole tree goes and the VOB has no root any more.
tbs_status_t skf_db_delete_vns_ver(tbs_dbid_t vob_dbid, uint32_t node);

// The stale marks and the scope moves that creation and removal rely on.
#include "skfdb/skfdb_scope_load.h"
#include "skfdb/skfdb_vns_valid.h"
