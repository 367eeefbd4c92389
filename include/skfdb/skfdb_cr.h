// Configuration records of the view database. Each stored record is a DB_CR holding the
// checksum, format, offset and length of its compressed bytes (the blob), which lie in the
// configuration-record file (db_cr_file_fd); it owns its derived objects (DO_OID_SET), the
// references to the records it was built from (SUB_DO_SET) and one reference per VOB
// (UNELEVATED_CR_SET). Free space of the file is kept as DB_CR_FREE extents.
//
// Contract of this layer:
// - Every operation runs inside a transaction its caller holds (get, read, found and the DO
//   listing: any; the rest: a write transaction); a call outside one ends the process.
// - The blobs of the live records and the free extents cover the offsets 0 .. 0xFFFFFFFE exactly,
//   without overlap; an allocation takes the smallest free extent that fits (at its start), a
//   release merges the freed extent with free neighbours. An empty blob takes no space.
// - A record lives while its reference count is above 0 and it has a VOB reference: the count
//   falling to 0, the last VOB reference removed, or the check deletes it, with its members,
//   its extent and one reference to each record it names (a work list, never deep recursion).
// - A build session's hold defers the release of one reference until the session ends; ending
//   it releases the reference and clears the hold, so the DO can be held again later.
// - Read checks the blob against its checksum; a mismatch, a short read or a failed read gives
//   1008 and keeps the record.
// - Statuses: 0; 1002 not found; 1008 a failed engine call, a broken invariant or a failed file
//   access; 1067 exists; 1072 invalid count. Each operation prints its own message on failure,
//   except for the quiet statuses its declaration names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "skfdb/skfdb_schema.h"
#include "tbs/cr.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// The whole address space of the configuration-record file: the one free extent of a new
// database, at offset 0.
#define SKF_DB_CR_SPACE 0xFFFFFFFFu

// Stores a record: its DOs (do_oids[i] of VOB vob_uuids[i]), counted once for each of them with
// an inode in the view, and one reference to the record of each sub-DO that names a DO. Without
// tolerant, a DO without an inode gives 1002; with it, it is not counted. With sync the file is
// synced after the write. 1072 quietly for do_count <= 0 or sub_count < 0; 1002 and 1067 quietly.
tbs_status_t skf_db_cr_create(const tbs_oid_t *do_oids, const tbs_uuid_t *vob_uuids, int do_count,
                              const tbs_oid_t *sub_oids, int sub_count,
                              const tbs_cr_compressed_t *cr, int sync, int tolerant);

// Reads the record owning the first oid that names a DO (heap record, skf_db_cr_free). 1072 for
// count <= 0; 1002 quietly when none names a DO.
tbs_status_t skf_db_cr_get(const tbs_oid_t *oids, int count, tbs_cr_compressed_t **cr);

// Reads and checks the blob of the current DB_CR (heap record; an empty blob has a one-byte data
// block).
tbs_status_t skf_db_cr_read(tbs_cr_compressed_t **cr);

// A reader of many records in one read transaction (the dump) may hold this buffer for the
// length of the transaction, in which the configuration-record file does not change: the file,
// when it is at most SKF_CR_BUFFER_MAX bytes, is read whole once, and skf_db_cr_read takes the
// blobs from the copy. A larger file, or one that cannot be read whole, is read as without it.
#define SKF_CR_BUFFER_MAX (16u << 20)
class Skf_Cr_File_Buffer {
public:
    Skf_Cr_File_Buffer();
    ~Skf_Cr_File_Buffer();
    Skf_Cr_File_Buffer(const Skf_Cr_File_Buffer &) = delete;
    Skf_Cr_File_Buffer &operator=(const Skf_Cr_File_Buffer &) = delete;

private:
    bool owns_;   // this holder made the copy (an inner one leaves it to the outer)
};

// Frees a record of get or read (its data block when present); null does nothing.
void skf_db_cr_free(tbs_cr_compressed_t *cr);

// One more reference to the record owning the DO; rep (may be null) receives the record's
// representative DO oid (its first DO). 1002 quietly.
tbs_status_t skf_db_cr_add_ref(const tbs_oid_t *oid, tbs_oid_t *rep);

// Releases one reference to the record owning the DO (0 when no DO has the oid), deleting it at
// 0; with a session, the DO is held for it instead (0 when it is held already). The caller's
// currency is given back.
tbs_status_t skf_db_cr_rm_ref(const tbs_oid_t *oid, uint32_t session);

// Deletes the current DB_CR with its members and frees its extent.
tbs_status_t skf_db_cr_discon(void);

// Add or remove the VOB reference uuid on the record of the first oid that names a DO. Add: 1067
// quietly when present. Remove: 1002 quietly when absent; the last one deletes the record. Both:
// 1072 for count <= 0, 1002 quietly when no oid names a DO.
tbs_status_t skf_db_cr_add_vob_ref(const tbs_oid_t *oids, int count, const tbs_uuid_t *uuid);
tbs_status_t skf_db_cr_rm_vob_ref(const tbs_oid_t *oids, int count, const tbs_uuid_t *uuid);

// Ends the holds of session (0: of every session), releasing one reference each.
tbs_status_t skf_db_cr_rm_build_session(uint32_t session);

// Deletes every record whose count is 0 or below or that has no VOB reference.
tbs_status_t skf_db_fsck_crs(void);

// flags[i] is 1 when oids[i] names a DO, else 0.
tbs_status_t skf_db_dos_found(const tbs_oid_t *oids, uint32_t count, int32_t *flags);

// Lists, in record order after position (0: from the first; a deleted record also starts from
// the first), up to max DOs of the VOB uuid whose inode has kind mtype: their oids, inode dbids
// and link counts. *next is the last record looked at; *end is 1 when the records ran out (or on
// failure).
tbs_status_t skf_db_get_dos(db_address position, int32_t mtype, const tbs_uuid_t *uuid, int max,
                            tbs_oid_t *oids, tbs_dbid_t *dbids, uint32_t *nlinks, int *count,
                            db_address *next, int32_t *end);
