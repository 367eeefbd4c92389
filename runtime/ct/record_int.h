// Record slots: the layout of a slot in a data file and the routines that read and change
// its parts (optional-key bits, owner and member pointers, fields), the field write that
// keeps keys and sort orders in step, the uniqueness check and the deletion of a slot.
//
// Slot layout (little-endian, offsets from the slot's first byte):
//   0  int16  type word: the type's position in its database; bit 14 the record-lock bit
//             (masked off whenever the type is compared); a deleted slot holds the
//             complement, so it is negative
//   2  uint32 the slot's own db_address (deleted: next slot of the delete chain)
//   6  uint32 creation stamp  } only when the record type is timestamped
//   10 uint32 update stamp    }
//   6 or 14   optional-key bits: key k (flags / 1024, 1..63) is bit 7 - (k-1) % 8 of byte
//             (k-1) / 8, set while the key is stored in its key file
//   owner pointers at each owned set's offset, member pointers at each member row's offset,
//   and the data part from the record type's data offset to the slot's end.
//
// Contract: a slot is a pointer into a page held in the cache (dio_read); the routines work
// on the active task and its current database, set db_status and return it.
#pragma once

#include <cstdint>

#include "ct/byteorder.h"
#include "ct/dt.h"
#include "task_int.h"

enum {
    R_TYPE = 0,            // type word
    R_ADDR = 2,            // own address
    R_CSTAMP = 6,          // creation stamp (timestamped types)
    R_USTAMP = 10,         // update stamp (timestamped types)
    R_OPT_PLAIN = 6,       // optional-key bits of an untimestamped type
    R_OPT_STAMPED = 14,    // optional-key bits of a timestamped type
    R_LOCK_BIT = 0x4000,   // record-lock bit of the type word
    R_OWNER_PTR = 12,      // bytes of an owner pointer (16 when the set is timestamped)
    R_OWNER_PTR_STAMPED = 16,
    R_MEMBER_PTR = 12,
};

// Owner pointer of a set in its owner's slot.
struct r_owner_ptr {
    int32_t count;      // members in the chain
    db_address first;
    db_address last;
    uint32_t stamp;     // the set's update stamp, when the set is timestamped
};

// Member pointer of a set in a member's slot; all 0 when not connected.
struct r_member_ptr {
    db_address owner;
    db_address prev;
    db_address next;
};

// Slot accessors (the slot holds no alignment guarantee).
inline int16_t r_type_word(const char *slot)
{
    return dt_get16(slot + R_TYPE);
}
// Type position with the record-lock bit masked off; negative for a deleted slot.
inline int r_type(const char *slot)
{
    int16_t t = r_type_word(slot);
    if (t < 0)
        return t;
    return t & ~R_LOCK_BIT;
}
inline bool r_deleted(const char *slot)
{
    return r_type_word(slot) < 0;
}
inline db_address r_own_address(const char *slot)
{
    return dt_getu32(slot + R_ADDR);
}
// Task record index of a live slot's type in the current database.
inline int r_rec_index(const char *slot)
{
    return db_global.curr_db_row->first_record + r_type(slot);
}
// Update stamp of a slot of the given record type (0 when the type is not timestamped).
uint32_t r_update_stamp(const dt_record_row *rec, const char *slot);
// Task index of a field row.
int r_field_index(const dt_field_row *field);

// A record found by a scan of its file becomes the current record and the scan position (pos:
// its type's position in the current database); db_status is 0.
void r_scan_found(const dt_record_row *rec, int pos, db_address dba, const char *slot);
// Reads a slot without the shared-mode lock check (the open counts as exclusive for it).
int r_read_nolock(db_address dba, char **slot, int hold);
// Makes dba the current record (dt_crset) and gives its slot: 6 and no current record when
// it is deleted.
int r_make_current(db_address dba, char **slot);
// The same for looking at a live record: 6 when it is deleted, -3 (bad_type_msg) when its
// type is not one of the current database's.
int r_read_live(db_address dba, char **slot, int bad_type_msg);
// The checks of r_read_live on a slot already read from dba.
int r_check_live(db_address dba, const char *slot, int bad_type_msg);
// Journals n bytes of a slot (origin tag); nothing unless the journal is on.
int r_journal(const char *slot, const void *bytes, unsigned n, int tag);

// Optional-key bit of a field: 3 set, 0 clear; -901 (349) for a field that is no optional
// key. Setting and clearing journal the byte (tags 35, 36; -901 with 347, 348).
int r_tstopt(const dt_field_row *field, const char *slot);
int r_setopt(const dt_field_row *field, char *slot);
int r_clropt(const dt_field_row *field, char *slot);

// Owner pointer of a set: -18 (341, 345) when the slot's type does not own the set.
int r_gset(int set, const char *slot, r_owner_ptr *out);
int r_pset(int set, char *slot, const r_owner_ptr *ptr);
// Member pointer of a set: -19 (340, 344) when the slot's type is no member type.
int r_gmem(int set, const char *slot, r_member_ptr *out);
int r_pmem(int set, char *slot, const r_member_ptr *ptr);

// Copies a field's value out of a slot (a compound key assembled in natural form): 0, 6 for
// a deleted slot, -5 (339) for a field of another record type.
int r_gfld(const dt_field_row *field, const char *slot, void *out);
// Natural form of a compound key from a record's data part.
void r_bldnat(int key_field, const char *data, void *out);

// Field write: stores a new value, re-keys the field (and its enclosing group) and moves the
// record within the sets sorted on it. address is the slot's own address.
int r_pfld(int field_index, const dt_field_row *field, char *slot, const void *value,
           db_address address);
// Uniqueness check of a new value before any field is written: 0, 3 when another record
// holds the value of a unique key, -5 (338) for a field of another record type.
int r_chkfld(int field_index, const dt_field_row *field, const char *slot, const void *value);
// Removes all keys of a record and frees its slot.
int r_delrec(int rec_index, db_address address);

// Writes bytes to a descriptor: 0, -900 (462) on a short write, -919 (463) on failure.
int db_write(int fd, const void *bytes, long length);
