// Elements of the versioned namespace and their checkouts: the element record, its creation and
// lookups, the passage between an element and its versions, the checkout mark and the scans
// built on it, the elements of a load-rule scope, the cleanup of unused elements, and the
// clearing of a name held by another element (an evil twin).
//
// Contract of this layer:
// - Public operations take a VOB dbid (high bit set): 0 gives 1002, a value without the high bit
//   1008; internal ones the plain VOB address. Objects are named by node id within the VOB.
// - Only kinds 2 (directory element) and 5 (file element) have element records; creating one of
//   another kind gives 1072. An element's version is the first member of its version set.
// - The checkout mark is stored as 0 or 1 (any non-zero mark given is stored as 1). Its optional
//   key is stored once the mark has been 1, and the scans find checked-out elements through it.
// - Creating an element that exists gives its node id and the status of setting its mark.
// - Creating and changing need a write transaction, reading any transaction; a call outside one
//   is a broken invariant that ends the process. A failed engine call is reported once
//   (skf_ostra_err) and gives 1008.
// - The cleanup of unused elements returns its first failure, so that the caller aborts.
// - Listings append to the caller's vector; on a failure what was appended stays.
// - Outputs are set to 0 / null first; outputs marked "may be null" are filled only when given.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "skfdb/skfdb_schema.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// One element of a load-rule scope.
struct skiff_scope_elem {
    tbs_uuid_t vob_uuid;
    tbs_oid_t elem_oid;
};

// One checkout (also the record of the hijack and private-object scans): the VOB, the directory
// element that holds the checked-out element (null at a VOB root), and its name there
// ("RootDir" at a VOB root).
struct skiff_hijack_co_info {
    tbs_uuid_t vob_uuid;
    tbs_oid_t dir_oid;
    std::string name;
};

#define SKF_DB_ROOT_DIR_NAME "RootDir"

// Internal: the element record of (vob, node): *found 1 and its address, or *found 0 (status 0).
tbs_status_t skf_db_elem_lookup(db_address vob, uint32_t node, int *found, db_address *elem);
// skf_db_elem_lookup for an element that must be there: 1002 as well when the key is missing.
tbs_status_t skf_db_elem_find(db_address vob, uint32_t node, db_address *elem);

// The node id of the element (kind 2 or 5) with this oid; 1002 when there is none.
tbs_status_t skf_db_vns_elem_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *elem_oid, uint32_t *node_id);

// Creates the element (kind 2 or 5) with the checkout mark; an existing one gets the mark.
tbs_status_t skf_db_create_vns_elem(tbs_dbid_t vob_dbid, const tbs_oid_t *elem_oid, const struct timeval *time,
                                    const tbs_fstat_db_t *fstat, uint32_t mtype, int checked_out,
                                    uint32_t *node_id);

// The element's version (first member of its version set); 1002 when it has none.
tbs_status_t skf_db_elem_get_ver(tbs_dbid_t vob_dbid, uint32_t elem_node, uint32_t *ver_node);

// The element of a version; 1002 when the version is missing or belongs to no element.
tbs_status_t skf_db_ver_get_elem(tbs_dbid_t vob_dbid, uint32_t ver_node, uint32_t *elem_node);

// An element's oid, kind, checkout mark, time and file status (each may be null).
tbs_status_t skf_db_get_vns_elem_info(tbs_dbid_t vob_dbid, uint32_t elem_node, tbs_oid_t *elem_oid,
                                      uint32_t *mtype, int32_t *checked_out, struct timeval *time,
                                      tbs_fstat_db_t *fstat);
// The same, with the VOB's address and the address of the element record it found; known (may
// be null) is the record read at known_dba, not read again when the element's key leads there.
tbs_status_t skf_db_get_vns_elem_info_at(tbs_dbid_t vob_dbid, uint32_t elem_node,
                                         const vns_db_elem *known, db_address known_dba,
                                         db_address *vob, db_address *elem, tbs_oid_t *elem_oid,
                                         uint32_t *mtype, int32_t *checked_out,
                                         struct timeval *time, tbs_fstat_db_t *fstat);

// A version's element: node id, oid, file status and checkout mark (each may be null). 1087 when
// the version's owner is not an element record.
tbs_status_t skf_db_get_ver_elem_info(tbs_dbid_t vob_dbid, uint32_t ver_node, uint32_t *elem_node,
                                      tbs_oid_t *elem_oid, tbs_fstat_db_t *fstat, int32_t *checked_out);

// The element of the directory that holds node (an element, version or link); 0 at a VOB root.
tbs_status_t skf_db_obj_get_parent_elem(tbs_dbid_t vob_dbid, uint32_t node, uint32_t *parent_elem);

// The checkout of the element of node (an element or a version; links give 1008).
tbs_status_t skf_db_elem_get_checkedout(tbs_dbid_t vob_dbid, uint32_t node, tbs_oid_t *co_ver_oid,
                                        int32_t *checked_out);
// Sets the mark (stored as 0 or 1), and the checked-out version's oid when co_ver_oid is given;
// clearing the mark keeps the recorded oid.
tbs_status_t skf_db_elem_set_checkedout(tbs_dbid_t vob_dbid, uint32_t node, const tbs_oid_t *co_ver_oid,
                                        int checked_out);

// Whether any element is checked out.
tbs_status_t skf_db_has_checkouts(tbs_boolean_t *any);

// Appends one record per checked-out element that has a version in the view.
tbs_status_t skf_db_find_checkouts(std::vector<skiff_hijack_co_info> *list);

// Deletes the elements that have no version in the view, with their object records.
tbs_status_t skf_db_cleanup_unused_elem(void);

// Appends {VOB uuid, element oid} for every version the scope holds, in the scope's order.
tbs_status_t skf_db_scope_get_elements(const tbs_oid_t *scope_oid, std::vector<skiff_scope_elem> *list);

// Internal: clears the name that entry (a plain address) holds in directory version parent by
// removing what it selects with what lies below it.
tbs_status_t skf_db_handle_evil_twins(uint32_t parent_node, db_address entry);
