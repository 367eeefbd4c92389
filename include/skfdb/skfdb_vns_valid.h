// How far the namespace of a view can be trusted: the stale mark of each version, the validated
// mark of each name (asked by name or by object), the invalidation or confirmation of all names
// of a directory version, the removal of the names that a re-read did not confirm, and the
// cleanup that empties the namespace of a database.
//
// Contract of this layer:
// - Conventions of the namespace objects hold (skfdb_vns_obj.h): public operations take a VOB
//   dbid (0 gives 1002, a value without the high bit 1008), internal ones the plain VOB address;
//   objects are named by node id. The readers need any transaction, the others a write one; a
//   call outside one is a broken invariant that ends the process.
// - Marks are 0 or 1: a mark given as any other non-zero value is stored as 1. The setters write
//   a record only when its mark changes.
// - Statuses: 0; 1002 a missing record or name; 1008 a failed engine call (reported once), a bad
//   dbid or a kind outside the known ones; the statuses of called operations pass through. The
//   first failure ends an operation and the caller aborts its write transaction, so nothing of a
//   failed operation stays.
// - Where the marks are set: a new or refreshed name is validated and its version current
//   (skfdb_vns_ver.h); a scope load or update settles the readdir-done marks
//   (skfdb_scope_load.h).
#pragma once

#include <stdint.h>

#include "skfdb/skfdb_schema.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// ---- The stale mark of a version (kinds 3, 6, 8) ----
// The mark (0 first); 1002 when the node has no version record.
tbs_status_t skf_db_ver_get_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int *stale);
// Sets the mark; 1002 when the node has no version record.
tbs_status_t skf_db_ver_set_stale(tbs_dbid_t vob_dbid, uint32_t node_id, int stale);

// ---- The validated mark of names ----
// Internal: every name in directory version dir_node_id is made not validated (stale set) or
// validated (stale clear), whatever its mark was; with stale set the directory version's
// readdir-done mark is cleared too, also when it holds no names. 1002 when the node has no
// directory-version record.
tbs_status_t skf_db_mark_sub_ver_stale(db_address vob_dba, uint32_t dir_node_id, int stale);
// The mark of name in directory version dir_node_id (0 first); 1002 when it has no such name.
tbs_status_t skf_db_ver_get_validated(tbs_dbid_t vob_dbid, uint32_t dir_node_id, const char *name,
                                      int *validated);
tbs_status_t skf_db_ver_set_validated(tbs_dbid_t vob_dbid, uint32_t dir_node_id, const char *name,
                                      int validated);
// The mark of an object's first name (0 first): of a version or symbolic link itself, of an
// element's version (the first of its version set). A version or link without names reads as
// not validated (0, status 0). 1002 when the object, its record, or an element's version is
// missing; 1008 for a kind that is none of 2, 3, 5, 6, 7, 8.
tbs_status_t skf_db_obj_get_validated(tbs_dbid_t vob_dbid, uint32_t node_id, int *validated);
// Sets the mark of every name of an object: of a version or link, or of every version of an
// element. Clearing it also invalidates the names in each directory version concerned (and
// clears its readdir-done mark); for an element it marks all its versions stale, for a single
// version it leaves the stale mark alone. Statuses as for skf_db_obj_get_validated; an element
// without versions has nothing to change.
tbs_status_t skf_db_obj_set_validated(tbs_dbid_t vob_dbid, uint32_t node_id, int validated);

// Internal: removes every name of directory version dir_node_id that is not validated, with what
// lies below it (skf_db_remove_version); *marked_stale is 0 first and 1 when a removal marked a
// directory tree stale. 1002 when the node has no directory-version record.
tbs_status_t skf_db_remove_not_validated_sub_vers(db_address vob_dba, uint32_t dir_node_id,
                                                  int *marked_stale);

// ---- Cleanup ----
// Empties the namespace: every directory version, name, version and symbolic link record (with
// the byte chains of their names and texts), every scope but the default one (which keeps its
// generations and state), and the root directory of every VOB. With elements set, also every
// object and element record, and every VOB's node counter starts again from 0; without it the
// element objects and element records stay and the node counters are kept. The first failure
// is returned, so that the caller aborts its write transaction and the namespace stays whole.
tbs_status_t skf_db_cleanup_vns_recs(int elements);
