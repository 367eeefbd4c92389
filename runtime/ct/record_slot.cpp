// Slot parts: the type word, own address and stamps, the optional-key bits, the owner and
// member pointers of sets, and field values (compound keys assembled from their parts).
#include "record_int.h"

#include <cstring>

#include "check_int.h"
#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "journal_int.h"

namespace {

// For live slots only: a deleted slot's negative type would give an index before the database's
// first record.
const dt_record_row *slot_record(const char *slot)
{
    return &db_global.records[r_rec_index(slot)];
}

// Byte and bit of an optional key's flag in a slot, or -1 for a field that is no optional key.
int opt_byte(const dt_field_row *field, unsigned char *mask)
{
    // The quotient is the key's number within its record type, counted from 1. Key 10 of a stamped
    // type gives byte 14 + 9 / 8 = 15 and mask 0x80 >> 1 = 0x40.
    int k = field->flags / DT_FLD_OPTKEY_UNIT;
    if (k == 0)
        return -1;
    const dt_record_row *rec = &db_global.records[field->record];
    int base = (rec->flags & DT_REC_STAMPED) ? R_OPT_STAMPED : R_OPT_PLAIN;
    *mask = static_cast<unsigned char>(0x80u >> ((k - 1) % 8));
    return base + (k - 1) / 8;
}

// The member row of a set for a record type, or null.
const dt_member_row *member_row(const dt_set_row *set, int rec_index)
{
    // Compares task-wide record indexes, so callers pass r_rec_index and not the bare type
    // position.
    for (int i = 0; i < set->member_count; ++i) {
        const dt_member_row *m = &db_global.members[set->first_member + i];
        if (m->record == rec_index)
            return m;
    }
    return nullptr;
}

int owner_ptr_size(const dt_set_row *set)
{
    return (set->flags & DT_SET_STAMPED) ? R_OWNER_PTR_STAMPED : R_OWNER_PTR;
}

}  // namespace

uint32_t r_update_stamp(const dt_record_row *rec, const char *slot)
{
    // Without stamps these bytes belong to other parts of the slot, so they must not be read as a
    // stamp.
    if (!(rec->flags & DT_REC_STAMPED))
        return 0;
    return dt_getu32(slot + R_USTAMP);
}

int r_field_index(const dt_field_row *field)
{
    // Pointer difference, so the argument must point into db_global.fields itself; a copied row
    // gives a meaningless index.
    return static_cast<int>(field - db_global.fields);
}

int r_read_nolock(db_address dba, char **slot, int hold)
{
    // The open mode is task-wide state. It is switched for this one read and put back whether or
    // not the read succeeds, since later calls would otherwise run as if the open were exclusive.
    int32_t mode = db_global.open_mode;
    if (mode == DT_MODE_SHARED)
        db_global.open_mode = DT_MODE_EXCLUSIVE;
    int status = dio_read(dba, slot, hold);
    db_global.open_mode = mode;
    return status;
}

int r_read_live(db_address dba, char **slot, int bad_type_msg)
{
    if (r_read_nolock(dba, slot, 0) != 0)
        return db_status;
    return r_check_live(dba, *slot, bad_type_msg);
}

int r_check_live(db_address dba, const char *slot, int bad_type_msg)
{
    // The order of the checks matters: a deleted slot has a negative type and a damaged one may
    // exceed the record count, and both must be ruled out before the type indexes the record
    // table.
    if (r_deleted(slot)) {
        db_status = DT_DELETED;
        return db_status;
    }
    const dt_db_row *db = db_global.curr_db_row;
    int type = r_type(slot);
    if (type >= db->record_count)
        return dberr_code(DT_E_BAD_RECORD, bad_type_msg, "");
    // A type word of a type that lives in another file is a damaged slot: its length is not the
    // length of the slots of this file.
    int file = db->first_file + dba_file(dba);
    if (db_global.records[db->first_record + type].file != file)
        return dberr_code(DT_E_BAD_RECORD, bad_type_msg, "record type %d in slot %d of %s", type,
                          dba_slot(dba), db_global.files[file].name);
    return 0;
}

int r_journal(const char *slot, const void *bytes, unsigned n, int tag)
{
    // The address comes from the slot itself, so it must be filled in before anything is
    // journaled. Its top 8 bits are the file and the low 24 the slot: 0x02000005 is slot 5 of file
    // 2. Slot 0 is refused, as records start at slot 1.
    db_address a = r_own_address(slot);
    if (static_cast<int>(a >> 24) >= db_global.curr_db_row->file_count || (a & 0xFFFFFF) == 0)
        return dberr_code(DT_E_SYSTEM, 372, "slot address %08x", a);
    return tjf_journal_rec_ndba(slot, bytes, static_cast<int>(n), tag);
}

int r_tstopt(const dt_field_row *field, const char *slot)
{
    unsigned char mask = 0;
    int at = opt_byte(field, &mask);
    if (at < 0)
        return dberr_code(DT_E_SYSTEM, 349, "");
    // A set bit is reported through DT_DUPLICATE, which here is an answer and not an error;
    // callers compare with it explicitly.
    db_status = (static_cast<unsigned char>(slot[at]) & mask) ? DT_DUPLICATE : 0;
    return db_status;
}

int r_setopt(const dt_field_row *field, char *slot)
{
    unsigned char mask = 0;
    int at = opt_byte(field, &mask);
    if (at < 0)
        return dberr_code(DT_E_SYSTEM, 347, "");
    // The byte is changed before r_journal is called, because the journal is handed the byte in
    // the slot and must see the new value. The other seven bits belong to neighbouring keys and
    // are kept.
    slot[at] = static_cast<char>(static_cast<unsigned char>(slot[at]) | mask);
    db_status = 0;
    return r_journal(slot, slot + at, 1, 35);
}

int r_clropt(const dt_field_row *field, char *slot)
{
    unsigned char mask = 0;
    int at = opt_byte(field, &mask);
    if (at < 0)
        return dberr_code(DT_E_SYSTEM, 348, "");
    // With mask 0x40, a byte of 0xC0 becomes 0x80: only this key's bit goes.
    slot[at] = static_cast<char>(static_cast<unsigned char>(slot[at]) & ~mask);
    db_status = 0;
    return r_journal(slot, slot + at, 1, 36);
}

int r_gset(int set, const char *slot, r_owner_ptr *out)
{
    const dt_set_row *s = &db_global.sets[set];
    // Deletion is tested first, so that no record index is formed from a negative type. The set
    // number is a task-wide index.
    if (r_deleted(slot) || r_rec_index(slot) != s->owner)
        return dberr_code(DT_E_NOT_OWNER_TYPE, 341, "");
    const char *p = slot + s->owner_offset;
    *out = r_owner_ptr{};
    out->count = dt_get32(p);
    out->first = dt_getu32(p + 4);
    out->last = dt_getu32(p + 8);
    // An unstamped set has only 12 bytes here; its stamp stays 0 from the initialisation above.
    if (owner_ptr_size(s) == R_OWNER_PTR_STAMPED)
        out->stamp = dt_getu32(p + 12);
    db_status = 0;
    return 0;
}

int r_pset(int set, char *slot, const r_owner_ptr *ptr)
{
    const dt_set_row *s = &db_global.sets[set];
    if (r_deleted(slot) || r_rec_index(slot) != s->owner)
        return dberr_code(DT_E_NOT_OWNER_TYPE, 345, "");
    unsigned n = static_cast<unsigned>(owner_ptr_size(s));
    char *p = slot + s->owner_offset;
    dt_put32(p, static_cast<uint32_t>(ptr->count));
    dt_put32(p + 4, ptr->first);
    dt_put32(p + 8, ptr->last);
    // Writing the stamp of an unstamped set would overwrite the 4 bytes behind its pointer, so
    // ptr->stamp is ignored there.
    if (n == R_OWNER_PTR_STAMPED)
        dt_put32(p + 12, ptr->stamp);
    db_status = 0;
    // Journals the whole pointer, 12 or 16 bytes, even if just one part changed.
    return r_journal(slot, slot + s->owner_offset, n, 34);
}

int r_gmem(int set, const char *slot, r_member_ptr *out)
{
    // A deleted slot is treated like a type that is no member, so both end in the same error.
    const dt_member_row *m =
        r_deleted(slot) ? nullptr : member_row(&db_global.sets[set], r_rec_index(slot));
    if (m == nullptr)
        return dberr_code(DT_E_NOT_MEMBER_TYPE, 340, "");
    const char *p = slot + m->member_offset;
    out->owner = dt_getu32(p);
    out->prev = dt_getu32(p + 4);
    out->next = dt_getu32(p + 8);
    db_status = 0;
    return 0;
}

int r_pmem(int set, char *slot, const r_member_ptr *ptr)
{
    const dt_member_row *m =
        r_deleted(slot) ? nullptr : member_row(&db_global.sets[set], r_rec_index(slot));
    if (m == nullptr)
        return dberr_code(DT_E_NOT_MEMBER_TYPE, 344, "");
    char *p = slot + m->member_offset;
    dt_put32(p, ptr->owner);
    dt_put32(p + 4, ptr->prev);
    dt_put32(p + 8, ptr->next);
    db_status = 0;
    // Must follow the three stores, since the bytes are taken from the slot.
    return r_journal(slot, slot + m->member_offset, R_MEMBER_PTR, 33);
}

void r_bldnat(int key_field, const char *data, void *out)
{
    const dt_field_row *key = &db_global.fields[key_field];
    const dt_record_row *rec = &db_global.records[key->record];
    char *buf = static_cast<char *>(out);
    // Gaps between parts, and parts skipped below, thus read as 0 and equal records give equal
    // keys.
    memset(buf, 0, static_cast<size_t>(key->length > 0 ? key->length : 0));
    // For a compound key, offset is not a byte position but the index of its first row in the key
    // part table. Its parts lie together, so the first row of another key ends the loop; a
    // negative offset leaves the key all 0.
    for (int i = key->offset; i >= 0 && i < db_global.keypart_count; ++i) {
        const dt_keypart_row *part = &db_global.keyparts[i];
        if (part->key_field != key_field)
            break;
        const dt_field_row *pf = &db_global.fields[part->part_field];
        // Keeps the copy inside the caller's buffer: in a key of 12 bytes, a part of 6 at offset 8
        // would end at 14 and is left out.
        if (part->offset < 0 || part->offset + pf->length > key->length)
            continue;
        // Field offsets count from the slot's start but data begins at the data part: with
        // data_offset 18, a field at 22 is read from data + 4.
        memcpy(buf + part->offset, data + (pf->offset - rec->data_offset),
               static_cast<size_t>(pf->length));
    }
}

int r_gfld(const dt_field_row *field, const char *slot, void *out)
{
    if (r_deleted(slot)) {
        db_status = DT_DELETED;
        return db_status;
    }
    // A field's offset has meaning only in slots of its own record type.
    if (r_rec_index(slot) != field->record)
        return dberr_code(DT_E_BAD_FIELD, 339, "");
    // A compound key has no bytes of its own to copy in the slot, so it is put together from its
    // parts. In both cases out must hold field->length bytes.
    if (field->type == 'k')
        r_bldnat(r_field_index(field), slot + slot_record(slot)->data_offset, out);
    else
        memcpy(out, slot + field->offset, static_cast<size_t>(field->length));
    db_status = 0;
    return 0;
}
