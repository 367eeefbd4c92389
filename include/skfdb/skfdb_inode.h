// Inodes of the view database: one DB_INODE per file-system object of the view (directory,
// file, symbolic link, derived object, view-private object) with its VOB, object identifier,
// stored file status, kind, generation and text (a link target or a storage container name).
//
// Contract of this layer:
// - Every operation runs inside a transaction its caller holds (changes: a write transaction;
//   the rest: any); a call outside one ends the process (broken invariant).
// - An inode is named by its dbid, which is also its inode number: a value without the dbid bit
//   is refused with 1008 (quietly); a deleted record or one of another type gives 1087.
// - Creation counts the inode in its VOB (VOB_REF_CNT) and advances the VOB's generation
//   counter, which gives the inode its generation; deletion and stranding count it out. The
//   configuration record owning a derived object with the inode's oid is referenced while the
//   inode lives.
// - Security identifiers are stored whole (their length byte on: 30 bytes inline, the rest in a
//   byte chain); an identifier whose length byte exceeds 34 is refused with 1072 from a caller,
//   and a stored length over 34 (a damaged record) gives 1008. Texts are stored whole (74 bytes
//   inline, the rest in a chain); a text longer than 65,535 bytes is refused with 1084.
// - A stranded inode belongs to no VOB (VOB address 0, read back as VOB dbid 0x80000000) and
//   keeps its oid and text; its creation time holds the time it was stranded.
// - Statuses: 0; 1002 not found; 1008 a failed engine call or a bad dbid; 1067 an inode with
//   this VOB and oid exists; 1072 invalid identifier; 1084 text or buffer too long; 1087 stale
//   dbid. Each operation prints its own message on failure, except where it says otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "skfdb/skfdb_schema.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"
#include "tbs/status.h"

// Creates the inode of oid in the VOB vob_dbid with the file status (its inode number is not
// stored) and kind mtype; dbid and gen may be null. text (may be null) is stored as
// skf_db_inode_write_text would store it (1084 when it is longer than a length field holds).
tbs_status_t skf_db_inode_create(tbs_dbid_t vob_dbid, const tbs_oid_t *oid,
                                 const tbs_fstat_db_t *fstat, int32_t mtype, tbs_dbid_t *dbid,
                                 uint32_t *gen, const char *text = nullptr);

// Reads what is asked (each output may be null). The file status's inode number is the dbid;
// bytes of an identifier beyond its stored length are left as they were. 1087 quietly.
tbs_status_t skf_db_inode_read(tbs_dbid_t dbid, uint32_t *gen, tbs_oid_t *oid,
                               tbs_fstat_db_t *fstat, int32_t *mtype, tbs_dbid_t *vob_dbid);

// Replaces the stored file status only (oid, kind, generation and text stay).
tbs_status_t skf_db_inode_rewrite(tbs_dbid_t dbid, const tbs_fstat_db_t *fstat);

// *same: 1 when dbid is the inode of oid in the VOB vob_dbid, else 0 (quietly, as for a dbid of
// another record); a failed read is returned.
tbs_status_t skf_db_inode_is(tbs_dbid_t dbid, tbs_dbid_t vob_dbid, const tbs_oid_t *oid, int *same);

// Adds nlinks to the stored link count and bytes to the stored size, the rest of the file status
// (times included) as it was, without reading or rewriting the identifier chains. *ftype (may be
// null) receives the inode's file type.
tbs_status_t skf_db_inode_add_links(tbs_dbid_t dbid, uint32_t nlinks, int64_t bytes,
                                    uint32_t *ftype);

// The text NUL-terminated: 1084 unless text length + 1 <= bufsize. 1087 quietly.
tbs_status_t skf_db_inode_read_text(tbs_dbid_t dbid, char *buf, size_t bufsize);
// Replaces the text (an empty text stores length 0). 1087 quietly.
tbs_status_t skf_db_inode_write_text(tbs_dbid_t dbid, const char *text);

// Stores the kind and, when new_oid is not null, the oid; sets the change time to the view time.
// A changed oid moves the configuration-record reference (released with session) to new_oid.
tbs_status_t skf_db_inode_set_oid(tbs_dbid_t dbid, const tbs_oid_t *new_oid, int32_t mtype,
                                  uint32_t session);

// The inode of (VOB, oid): 1002 quietly when there is none or vob_dbid is 0.
tbs_status_t skf_db_inode_lookup(tbs_dbid_t vob_dbid, const tbs_oid_t *oid, tbs_dbid_t *dbid);

// Deletes the inode, its directory record with the entries in it, its chains and its
// references (the configuration-record one released with session). Entries elsewhere that
// named it stay, as names without an inode.
tbs_status_t skf_db_inode_delete(tbs_dbid_t dbid, uint32_t session);

// Lists up to max inode dbids in (VOB, oid) key order after (vob, start); vob is a dbid or a
// plain address (the bit is ignored), 0 for stranded inodes. With stay_in_vob the listing stops
// at the first inode of another VOB. Prints nothing of its own.
tbs_status_t skf_db_inode_inventory(uint32_t vob, const tbs_oid_t *start, tbs_dbid_t *dbids,
                                    int max, int *count, int stay_in_vob);

// Detaches the inode from its VOB (counted out of it) and stamps its creation time with time.
tbs_status_t skf_db_mark_inode_stranded(tbs_dbid_t dbid, const struct timeval *time);
