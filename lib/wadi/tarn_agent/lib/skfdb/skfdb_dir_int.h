// Shared pieces of the directory units: the DIR_ENT_KEY value, the quiet forms of the directory
// and entry look-ups that the public operations wrap with their own messages, and the flags
// word of a stored name state.
#pragma once

#include <stdint.h>

#include "skfdb/skfdb_dir.h"
#include "skfdb/skfdb_schema.h"
#include "skfdb_record_int.h"

// (DIR_ENT_DIR_DBA, DIR_ENT_HASH) as the engine packs the compound key.
struct skf_dir_ent_key {
    db_address dir;
    uint32_t hash;
};
static_assert(sizeof(skf_dir_ent_key) == 8, "directory entry key");

// The flags word of a name state (SKF_DB_ENT_ALWAYS included, SKF_DB_ENT_NO_INODE not).
uint32_t skf_dir_state_flags(uint16_t state);
// The name state of a flags word.
uint16_t skf_dir_flags_state(uint32_t flags);

// Makes the inode at inode_dba the owner of INODE_OID_SET and its first member of type want the
// current record (members of type skip are passed over; *member receives its address): 0; 1002
// when there is none; 1087 for a stale inode; 1008 for a member of a third type (reported as
// unexpected) or a failed engine call.
tbs_status_t skf_inode_first_member(db_address inode_dba, int want, int skip, db_address *member);

// Makes the inode at inode_dba the owner of INODE_OID_SET and its DB_DIR the current owner of
// DIR_ENT_SET (*dir_rec receives the DB_DIR's address when not null): 0; 1002 when the inode
// has none; 1087 for a stale inode; 1008. Prints only the layer's engine-failure report.
tbs_status_t skf_dir_find(db_address inode_dba, db_address *dir_rec);

// A found entry: its address, its record and its target (0 for none).
struct skf_dir_found {
    db_address ent;
    db_address target;
    db_dir_ent rec;
};

// The inode that the current entry record names, made the current owner of INODE_OID_SET
// (*inode 0 when it names none): 0, or 1008. Moves the currency of INODE_OID_SET only.
tbs_status_t skf_dir_entry_inode(db_address *inode);

// The directory inode that holds the entry at ent (through its DB_DIR): 0 with *dir_inode its
// plain address, or 1008 (reported with tag). Moves the currency of DIR_ENT_SET and
// INODE_OID_SET only; the current record stays.
tbs_status_t skf_dir_entry_parent(db_address ent, const char *tag, db_address *dir_inode);

// Finds name in the directory inode dir_dba: 0 with the entry the current record and the
// current member of DIR_ENT_SET, its inode (when any) the current owner of INODE_OID_SET; 1002
// when absent; 1008. Prints only the layer's engine-failure report.
tbs_status_t skf_dir_find_entry(db_address dir_dba, const char *name, skf_dir_found *out);
