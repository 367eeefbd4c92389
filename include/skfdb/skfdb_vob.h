// VOB records of the view database: one DB_VOB per VOB the view has seen, keyed by its replica
// uuid, with its name ("host:path"), one flag bit, the count of the view's inodes in it, the
// inode generation counter and the counters of its versioned namespace.
//
// Contract of this layer:
// - Every operation runs inside a transaction its caller holds (changes: a write transaction;
//   the rest: any); a call outside one ends the process (broken invariant). Only the two
//   uuid-replacing operations start and end (or abort) a write transaction of their own and
//   leave the database unchanged on any failure.
// - A VOB is named to callers by its dbid (address with SKF_DB_DBID_BIT): a value without the
//   bit is refused with 1008; a deleted record or one of another type gives 1087.
// - A name is stored whole, its first 208 bytes inline and the rest in a byte chain owned by the
//   record; a name longer than 65,535 bytes is refused with 1084 (never cut). Deleting the
//   record deletes the chain. The reference count never goes below 0.
// - Statuses: 0; 1002 no record with the uuid (printed by no one); 1008 a failed engine call or
//   a bad dbid; 1067 a record with the uuid exists; 1084 name or buffer too long; 1085 the VOB
//   is still referenced; 1087 stale dbid. Each operation prints its own message on failure,
//   except where the declaration says otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "skfdb/skfdb_schema.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// Bit 0 of VOB_FLAGS: the one flag, set and cleared by both flag operations.
#define SKF_DB_VOB_FLAG 0x1

// Creates the record {uuid, name, count 0, node id 1, generation the view time's seconds}.
tbs_status_t skf_db_vob_create(const tbs_uuid_t *uuid, const char *name, tbs_dbid_t *dbid);

// Finds the record by uuid; on success it is the engine's current record. 1002 quietly.
tbs_status_t skf_db_vob_lookup(const tbs_uuid_t *uuid, tbs_dbid_t *dbid);

// Finds the record; stores its dbid when dbid is not null and, when name is not null, its full
// name NUL-terminated (1084 unless name length + 1 <= bufsize). 1002 quietly.
tbs_status_t skf_db_vob_read(const tbs_uuid_t *uuid, size_t bufsize, char *name, tbs_dbid_t *dbid);

// Replaces the name of the record dbid.
tbs_status_t skf_db_vob_update(tbs_dbid_t dbid, const char *name);

// Deletes the record and its name chain; 1085 quietly while inodes or a root directory refer to
// it, 1002 quietly when there is none.
tbs_status_t skf_db_vob_delete(const tbs_uuid_t *uuid);

// Counts one inode less in the VOB at vob_dba (a plain address); stays at 0.
tbs_status_t skf_db_vob_rm_ref(db_address vob_dba);

// Set (flag != 0) or clear the VOB's flag bit. Both act on the same bit.
tbs_status_t skf_db_vob_set_hlink_flag(tbs_dbid_t dbid, int flag);
tbs_status_t skf_db_vob_set_setwork_flag(tbs_dbid_t dbid, int flag);

// Lists up to max uuids of VOB records in the engine's record order after position (0: from
// the first; a dbid or plain address, the bit is ignored; a deleted one starts again from the
// first). filter 0 lists all, a filter with bit 0 or 1 the VOBs whose flag is set. *next is
// the plain address of the last record looked at, to pass back; *end is 1 when the records ran
// out.
tbs_status_t skf_db_inventory_vobs(uint32_t position, uint32_t filter, int max, tbs_uuid_t *uuids,
                                   int *count, db_address *next, int32_t *end);

// Replace the VOB record's uuid (the second also in every DB_DO and DB_UNELEVATED_REF that
// names the old one), each in a write transaction of its own. 1002 and 1022 quietly.
tbs_status_t skf_db_reparent_replica_uuid(const tbs_uuid_t *old_uuid, const tbs_uuid_t *new_uuid);
tbs_status_t skf_db_change_vob_oid(const tbs_uuid_t *old_uuid, const tbs_uuid_t *new_uuid);
