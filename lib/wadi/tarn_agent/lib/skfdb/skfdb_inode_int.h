// Shared pieces of the inode units: the dbid check of an inode made current, and the stored
// file status with its identifier chains.
#pragma once

#include <stdint.h>

#include "skfdb/skfdb_schema.h"
#include "skfdb_record_int.h"
#include "tbs/fstat.h"
#include "tbs/oid.h"

// The address of the inode dbid, made current and checked: 1008 without the dbid bit, 1087 for
// a deleted record or one of another type, 1008 for a failed engine call.
tbs_status_t skf_inode_current(tbs_dbid_t dbid, db_address *dba);

// The stored form of a file status, chain addresses 0: 1072 when an identifier's length byte
// exceeds its 34-byte record.
tbs_status_t skf_inode_pack_fstat(const tbs_fstat_db_t *fstat, db_inode_fstat *out);

// Stores the identifier tails (bytes 30 and after) of fstat as chains owned by the inode at
// dba and records their heads in out. The inode is current again afterwards.
tbs_status_t skf_inode_store_sid_tails(db_address dba, const tbs_fstat_db_t *fstat,
                                       db_inode_fstat *out);

// Fills fstat from the stored form of the inode at dba (inode number: its dbid), reading the
// identifier tails from their chains: 1008 for a stored identifier length over 34.
tbs_status_t skf_inode_unpack_fstat(db_address dba, const db_inode_fstat *in,
                                    tbs_fstat_db_t *fstat);
