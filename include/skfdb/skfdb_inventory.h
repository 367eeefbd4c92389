// The view inventory: a listing of the view's directory entries, for the whole database, one
// VOB or one directory, optionally filtered by the entries' state, packed into the caller's
// buffer and resumed across calls from a position the previous call handed back.
//
// Contract of this layer:
// - Runs inside a transaction its caller holds (any); a call outside one ends the process.
// - Modes: with a VOB uuid and a directory oid that both name something, the directory mode
//   lists that directory's entries in (name hash, address) order; otherwise the entries of the
//   whole database in address order, limited to the directories of the VOB when a VOB uuid is
//   given and to the directory of that oid when a directory oid is given. A null pointer or
//   the null id means "none". A VOB or directory that is given but not found ends the listing
//   at once: status 0, end flag 1, no bytes, the position unchanged.
// - Positions: 0 starts the listing. A call lists what follows its position strictly and
//   hands back the position of the last entry it looked at (listed or filtered out), so that
//   no entry is listed twice or skipped across calls. In address order the position is the
//   entry's address; in the directory mode it is SKF_DB_INV_DIR_POSITION(hash, address). A
//   position naming an entry deleted since resumes with the entries after it.
// - Records are view_inv_entry, one after the other, each SKF_DB_INV_RECLEN(name length) bytes.
//   A record is placed only when it is shorter than the space left; when the first record of a
//   call does not fit the call fails with 1084, otherwise it returns with the end flag 0.
// - Filter (0: every entry) by the first rule that applies: name-state bit 1 set: kept with
//   SKF_DB_INV_STATE1; else hijacked: kept with SKF_DB_INV_HIJACKED; else naming an inode of
//   kind 6, 9, 21, 22 or 26: kept with SKF_DB_INV_KINDS; else kept with SKF_DB_INV_OTHER.
// - Statuses: 0; 1008 a failed engine call (reported once); 1084 the buffer is too small. Every
//   failure prints "db_inventory at offset 0x%lx failed: %s" with the position reached.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tbs/oid.h"
#include "tbs/status.h"

// One record of an inventory buffer.
typedef struct view_inv_entry {
    uint32_t position;     // the entry's address; its name hash in the directory mode
    tbs_uuid_t vob_uuid;   // the VOB's replica uuid (null for a directory of no VOB)
    tbs_oid_t dir_oid;     // the oid of the directory that holds the entry
    uint32_t flags;        // entry flags (skfdb_dir.h), SKF_DB_ENT_NO_INODE when it names none
    tbs_oid_t inode_oid;   // the oid of the entry's inode, null when it names none
    uint32_t name_len;     // the name's length
    char name[4];          // name_len bytes and a NUL
} view_inv_entry;

#define SKF_DB_INV_HDR 60
#define SKF_DB_INV_RECLEN(len) ((((size_t)(len)) + 68) & ~(size_t)7)
static_assert(offsetof(view_inv_entry, vob_uuid) == 4 && offsetof(view_inv_entry, dir_oid) == 20 &&
                  offsetof(view_inv_entry, flags) == 36 && offsetof(view_inv_entry, inode_oid) == 40 &&
                  offsetof(view_inv_entry, name_len) == 56 &&
                  offsetof(view_inv_entry, name) == SKF_DB_INV_HDR,
              "inventory record layout");

// Filter bits.
#define SKF_DB_INV_STATE1 0x1u
#define SKF_DB_INV_KINDS 0x2u
#define SKF_DB_INV_OTHER 0x4u
#define SKF_DB_INV_HIJACKED 0x8u

// The directory mode's position of the entry at address with name hash hash.
#define SKF_DB_INV_DIR_POSITION(hash, address) ((((uint64_t)(hash)) << 32) | (uint32_t)(address))

// Lists the entries after position into buf (bufsize bytes): *next the position to pass back,
// *used the bytes filled, *end 1 when the listing is complete.
tbs_status_t skf_db_inventory(uint64_t position, const tbs_uuid_t *vob_uuid, const tbs_oid_t *dir_oid,
                              uint64_t filter, size_t bufsize, void *buf, uint64_t *next,
                              size_t *used, int32_t *end);
