// Shared pieces of the configuration-record units: the file's free space, the DO and record
// look-ups, and the deletion of records with the work list of references it releases.
#pragma once

#include <stdint.h>

#include <deque>

#include "skfdb/skfdb_cr.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb_record_int.h"

// The name of the file in messages.
#define SKF_CR_FILE_NAME "tarn_db.crs_file"

// Takes len (> 0) bytes from the smallest free extent that holds them (at its start): *offset.
// 1008 when no extent is large enough (reported). Prints only the layer's reports and message 67.
tbs_status_t skf_cr_space_alloc(uint32_t len, uint32_t *offset);
// Gives [offset, offset + len) back, merged with the free extents that touch it. 1008 when the
// extent overlaps free space (a broken cover, reported).
tbs_status_t skf_cr_space_free(uint32_t offset, uint32_t len);

// Makes the DB_DO of oid the current record: 0, 1002 when none, 1008.
tbs_status_t skf_cr_find_do(const tbs_oid_t *oid);
// Makes the DB_CR owning the current DB_DO the current record; *cr its address (may be null).
tbs_status_t skf_cr_owner_current(db_address *cr);

// One more reference to the record owning the DO; rep (may be null) its first DO's oid.
tbs_status_t skf_cr_add_ref(const tbs_oid_t *oid, tbs_oid_t *rep);

// References still to be released after a record's deletion (the oids of its sub-DO slots).
typedef std::deque<tbs_oid_t> skf_cr_work;

// Deletes the current DB_CR with its members and frees its extent; the references it held are
// appended to work. *dba (may be null) receives the record's address.
tbs_status_t skf_cr_discon_current(skf_cr_work *work, db_address *dba);
// Releases one reference to the record owning the DO of oid (none: 0); a record left at 0 or
// below is deleted and its references appended to work.
tbs_status_t skf_cr_release(const tbs_oid_t *oid, skf_cr_work *work);
// Releases every reference of work, and those of the records that deletes, until none is left.
tbs_status_t skf_cr_release_all(skf_cr_work *work);
