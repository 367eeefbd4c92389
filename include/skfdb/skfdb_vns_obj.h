// Namespace objects of the view database: the VNS_DB_OBJ record of every element, version and
// symbolic link, its node id from the VOB record's counter, the keyed look-ups of the namespace
// records by (VOB, node id), the look-ups by identifier, the file status read back from an
// object, the parent of a version and the check that every creation of a version or link runs.
//
// Contract of this layer:
// - Every operation runs inside a transaction its caller holds (creation: a write transaction;
//   the rest: any); a call outside one ends the process (broken invariant).
// - Public operations take a VOB dbid (the VOB record's address with SKF_DB_DBID_BIT set): 0 is
//   refused with 1002, a value without the bit with 1008. Internal ones take the plain address.
// - Node ids only grow within a VOB: a new object gets the VOB record's VOB_NODE_ID plus one, and
//   the counter is advanced only when the object record was stored.
// - Statuses: 0; 1002 not found; 1008 a failed engine call (printed once), a wrong kind or a bad
//   dbid; 1033 found but stale (the outputs are filled all the same); 1067 an object with this
//   identifier or node id exists; 1087 the VOB record is deleted or is not a VOB record.
// - Found flags and node-id outputs are set to 0 before the search; outputs may be null where
//   the declaration says so.
#pragma once

#include <stdint.h>

#include "skfdb/skfdb_schema.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// Creates the object record {VOB, oid, kind, type, mode, the four times of fstat} and hands out
// its node id. An element (kinds 2, 5, 7) is its own element; a version starts with element 0.
tbs_status_t skf_db_create_vns_obj(db_address vob_dba, const tbs_oid_t *oid, uint32_t mtype,
                                   const tbs_fstat_db_t *fstat, uint32_t *node_id);
// The same for a version whose element is known: it starts with element elem_node.
tbs_status_t skf_db_create_vns_obj_of(db_address vob_dba, const tbs_oid_t *oid, uint32_t mtype,
                                      const tbs_fstat_db_t *fstat, uint32_t elem_node,
                                      uint32_t *node_id);

// Keyed look-ups by (VOB address, node id): found 0 and status 0 when the key is missing, 1002
// when the key leads to a record of another type. mtype may be null.
tbs_status_t skf_db_obj_lookup(db_address vob_dba, uint32_t node_id, int *found, db_address *dba,
                               uint32_t *mtype);
// skf_db_obj_lookup for an object that must be there: 1002 as well when the key is missing.
tbs_status_t skf_db_obj_find(db_address vob_dba, uint32_t node_id, db_address *dba,
                             uint32_t *mtype);
tbs_status_t skf_db_ver_lookup(db_address vob_dba, uint32_t node_id, int *found, db_address *dba);
tbs_status_t skf_db_dir_ver_lookup(db_address vob_dba, uint32_t node_id, int *found,
                                   db_address *dba);
// skf_db_ver_lookup and skf_db_slink_lookup for a record that must be there: 1002 as well when
// the key is missing.
tbs_status_t skf_db_ver_find(db_address vob_dba, uint32_t node_id, db_address *dba);
tbs_status_t skf_db_slink_find(db_address vob_dba, uint32_t node_id, db_address *dba);
tbs_status_t skf_db_slink_lookup(db_address vob_dba, uint32_t node_id, int *found,
                                 db_address *dba);
// The first DIR_VER_ENT in key order that selects the node.
tbs_status_t skf_db_dir_ver_ent_lookup(db_address vob_dba, uint32_t node_id, int *found,
                                       db_address *dba);

// By identifier: 1002 when the VOB holds no object with the oid. mtype may be null.
tbs_status_t skf_db_vns_obj_lookup(db_address vob_dba, const tbs_oid_t *oid, uint32_t *node_id,
                                   uint32_t *mtype);
// The same over a VOB dbid. A failed engine call stays 1008: it is never taken for not found.
tbs_status_t skf_db_lookup_obj_oid(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id,
                                   uint32_t *mtype);
// A version (kinds 3, 6, 8; else 1002); 1033 with the node id when it is stale.
tbs_status_t skf_db_vns_ver_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, uint32_t *node_id);
// A symbolic link (kind 7; another kind gives 1008).
tbs_status_t skf_db_vns_slink_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid,
                                     uint32_t *node_id);

// Records elem_node_id as the element of object node_id: 1008 when the element's object is
// missing, 1002 when the object is.
tbs_status_t skf_db_obj_update_nodeid(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t elem_node_id);
// The object's kind (0 first).
tbs_status_t skf_db_obj_get_mtype(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t *mtype);

// The object's oid, kind and file status (each may be null). The file status is zero-filled,
// then type, mode, the four times, ino = the element's node id and the link count by kind:
// 3: 2 + the directory version's entries of kind 3; 6, 8: the version's names; 7: the link's
// names; 2, 5: 0.
tbs_status_t skf_db_get_obj_info(db_address vob_dba, uint32_t node_id, tbs_oid_t *oid,
                                 uint32_t *mtype, tbs_fstat_db_t *fstat);

// The directory version that holds the first name of a version or link (0 first); entry and
// entry_dba, when not null, receive that name's record and address.
tbs_status_t skf_db_ver_get_parent(tbs_dbid_t vob_dbid, uint32_t node_id, uint32_t *parent_node_id,
                                   vns_db_dir_ver_ent *entry, db_address *entry_dba);

// The VOB record's REPLICA_UUID: 1087 for a deleted record, 1008 for one of another type.
tbs_status_t skf_db_vob_get_uuid(tbs_dbid_t vob_dbid, tbs_uuid_t *uuid);

// What a creation of a version or link finds (all 0 first).
typedef struct skf_db_obj_check {
    int twin;          // the name is held by something else
    int same_elem;     // the name or root selects a version of the same element (or the link)
    int same_obj;      // ... and that is the object itself
    int replace;       // the name or root selects another object that the new one replaces
    int exists;        // the object is in the database under another name
    db_address found;  // the entry found; for exists the VNS_DB_VER or VNS_DB_SLINK record
    uint32_t elem_node;  // a version's element when the check found it by its oid, else 0
} skf_db_obj_check;

// The creation check of a version (kinds 3, 6, 8: elem_oid its element) or a symbolic link
// (kind 7: elem_oid null) named name (may be null) in directory version parent_node_id (0: a
// VOB's root). Another kind gives 1008.
tbs_status_t skf_db_obj_creation_check(db_address vob_dba, const tbs_oid_t *obj_oid,
                                       const tbs_oid_t *elem_oid, uint32_t parent_node_id,
                                       uint32_t mtype, const char *name, skf_db_obj_check *out);
