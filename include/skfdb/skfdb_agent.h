// The view database requests of the agent's server outside its object cache: finding and
// keeping the view's VOB records, listing entries and VOBs for inventories, storing, fetching
// and referencing configuration records and ending build sessions, turning derived objects
// unshareable, finding an object's parent, removing a stray name with its object, and the
// checkout, hijack and view-private scans.
//
// Contract of this layer:
// - Each operation runs its record operations in one transaction of its own (skfdb_db.h): a
//   caller must not hold one. A failing write operation aborts its transaction and so leaves
//   the database as it was; a cache or VOB record the caller passes in is changed only after
//   the transaction has been committed (view_vob.dbid of a record made here).
// - These operations do not authorise their caller, and none of them consults a
//   tarn_server_handle: the agent's server authenticates its clients and checks who may ask
//   before it calls them. Callers of the service layer must do the same.
// - Each operation returns its status and prints one message on failure, except for the quiet
//   statuses its declaration names (1022 is always among them: the view needs recovery).
// - Texts of identifiers in messages are their dotted forms.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "ct/dt.h"
#include "skfdb/skfdb_elem.h"
#include "skfdb/skfdb_obj_cache.h"
#include "tbs/cr.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

struct tarn_server_handle;

// The longest VOB record name these operations read or write, NUL included.
#define TARN_VOB_NAME_SIZE 1024

// ---- VOB records ----
// *dbid (0 first) of the VOB record of uuid. Quiet: 1002, 1022.
tbs_status_t tarn_db_vob_lookup(const tbs_uuid_t *uuid, tbs_dbid_t *dbid);

// The inode of oid in the VOB: its dbid, generation, status and kind (each output may be
// null). Quiet: 1002, 1022.
tbs_status_t tarn_db_oid2dbid(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, tbs_dbid_t *dbid,
                              uint32_t *gen, tbs_fstat_db_t *fstat, vob_mtype_t *mtype);

// The VOB record of uuid: its dbid (may be null) and, when a buffer is given, the host and the
// path of its name "host:path" (each within its size, else 1084; a name without ":" is 1008).
// The buffers are left as they were on any failure. Quiet: 1002, 1022, a failed start.
tbs_status_t tarn_db_vob_read(const tbs_uuid_t *uuid, size_t host_size, char *host,
                              size_t path_size, char *path, tbs_dbid_t *dbid);

// Renames the VOB record vob->dbid "host:path" (1084 over TARN_VOB_NAME_SIZE, 1072 for an
// empty host or path; both before any transaction). Quiet: 1022, 1080.
tbs_status_t tarn_db_vob_update(const view_vob *vob);

// Makes the VOB record (named ":") when vob->dbid is 0 and stores its dbid there. Quiet: 1022,
// 1080.
tbs_status_t tarn_db_vob_create(view_vob *vob);

// Set (on != 0) or clear the VOB record's flag, the record made first as tarn_db_vob_create
// does. Quiet: 1002, 1022, 1080.
tbs_status_t tarn_db_vob_set_setwork(view_vob *vob, int on);
tbs_status_t tarn_db_vob_set_hlink(view_vob *vob, int on);

// Deletes the VOB record of uuid with its inodes, which must all be unnamed, empty
// directories (link count 0), while the VOB has no namespace root: otherwise 1085 and nothing
// is deleted. Quiet: 1002, 1022, 1080, 1085.
tbs_status_t tarn_db_vob_delete(const tbs_uuid_t *uuid);

// Deletes the VOB's root directory version with everything below it and leaves the VOB
// without a root. The failures of the look-ups of the VOB (1002 when unknown) and of its root
// (1002 when it has none) and of the deletion are returned; none draws a message of its own.
// The second argument is not consulted.
tbs_status_t tarn_db_clean_vns_versions(const tbs_uuid_t *uuid, int);

// ---- Inventories ----
// The entries after position (skfdb_inventory.h) into buf. Quiet: 1022.
tbs_status_t tarn_inventory(struct tarn_server_handle *handle, uint64_t position,
                            const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_oid, uint64_t filter,
                            size_t bufsize, void *buf, uint64_t *next, size_t *used, int32_t *end);
// Up to capacity VOB uuids after position (skf_db_inventory_vobs); 1072 at once for a
// capacity of 0 or less. Quiet: 1022.
tbs_status_t tarn_inventory_vobs(struct tarn_server_handle *handle, uint32_t position,
                                 uint32_t filter, int capacity, tbs_uuid_t *uuids, int *count,
                                 db_address *next, int32_t *end);

// ---- Configuration records and build sessions ----
// Ends the holds of a build session (0: of all sessions). Quiet: 1022, 1080.
tbs_status_t tarn_db_rm_build_session(uint32_t session);

// The record owning the first of the oids that names a derived object (release it with
// tarn_cr_free). Quiet: 1002, 1022.
tbs_status_t tarn_cr_get(struct tarn_server_handle *handle, const tbs_oid_t *oids, int count,
                         tbs_cr_compressed_t **cr);

// Stores the record with its derived objects (do_oids[i] of VOB vob_uuids[i]) and sub-record
// references, then one VOB reference for each distinct VOB of vob_uuids, in order of first
// appearance. Quiet: 1022, 1067, 1080.
tbs_status_t tarn_cr_save(struct tarn_server_handle *handle, const tbs_oid_t *do_oids,
                          const tbs_uuid_t *vob_uuids, int count, const tbs_oid_t *sub_oids,
                          int sub_count, const tbs_cr_compressed_t *cr);

// Add (quiet: 1002, 1022, 1067, 1080) or remove (quiet: 1002, 1022, 1063, 1080) the VOB
// reference uuid of the record of the first oid that names a derived object.
tbs_status_t tarn_cr_add_vob_ref(struct tarn_server_handle *handle, const tbs_oid_t *oids, int count,
                                 const tbs_uuid_t *uuid);
tbs_status_t tarn_cr_rm_vob_ref(struct tarn_server_handle *handle, const tbs_oid_t *oids, int count,
                                const tbs_uuid_t *uuid);

// Frees a record of tarn_cr_get (null does nothing); no transaction, no message.
void tarn_cr_free(struct tarn_server_handle *handle, tbs_cr_compressed_t *cr);

// Gives each listed inode the unshareable derived-object kind (26), its oid kept; all or none.
// Every failure is reported (with the inode concerned; dbid 0 for the transaction itself).
tbs_status_t tarn_db_dos_to_unshareable(const tbs_dbid_t *dbids, int count);

// Removes name from the directory of oid dir_oid in the VOB vob_uuid with the inode it names,
// whatever that inode's other names; a file's container goes to lost+found (its new path in
// lf_buf, emptied first, when given). The look-ups of the VOB and the directory report their
// own failures. Quiet: 1002, 1022, 1080, 1085.
tbs_status_t tarn_db_recover_object(const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_oid,
                                    const char *name, size_t lf_size, char *lf_buf);

// ---- Parents and scans ----
// The first name of the object's inode (into name, at least 256 bytes) and the directory inode
// holding it. Every status is quiet.
tbs_status_t tarn_db_find_parent(const obj_entry *obj, tbs_dbid_t *parent, char *name);

// Whether an element is checked out / a name carries a hijack. Quiet: 1002.
tbs_status_t tarn_db_has_checkouts(tbs_boolean_t *any);
tbs_status_t tarn_db_has_hijacks(tbs_boolean_t *any);
// Append the checkouts / hijacks / view-private files (of the VOB vob_uuid, null for every
// VOB; by_entries: every name, else each file once) to list. Quiet: 1002.
tbs_status_t tarn_db_find_checkouts(std::vector<skiff_hijack_co_info> *list);
tbs_status_t tarn_db_find_hijacks(std::vector<skiff_hijack_co_info> *list);
tbs_status_t tarn_db_find_privates(const tbs_uuid_t *vob_uuid, std::vector<skiff_hijack_co_info> *list,
                                   int by_entries);
