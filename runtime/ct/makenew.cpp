// Record creation: a new record of a type from a full data part (dt_fillnew) or from the key
// values of the set-key list (dt_makenew), with its keys stored; it becomes the current
// record. A creation that fails after the slot was taken removes the keys it stored and
// gives the slot back, so nothing of it stays.
#include "ct/set.h"

#include <cstring>

#include "ct/byteorder.h"
#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "memory_int.h"
#include "record_keys_int.h"
#include "set_int.h"

namespace {

// Record flag: the type has compound keys.
constexpr int REC_HAS_COMPOUND = 0x10;

// The record type's fields: its own fields and the compound keys that follow them.
int fields_end(int rec_index)
{
    const dt_db_row *db = db_global.curr_db_row;
    int end = db->first_field + db->field_count;
    int i = db_global.records[rec_index].first_field;
    while (i < end && db_global.fields[i].record == rec_index)
        ++i;
    return i;
}

bool optional_key(const dt_field_row *f)
{
    return f->flags / DT_FLD_OPTKEY_UNIT != 0;
}

// A value buffer of a field's length: the small one, or one from the heap.
struct value_buf {
    char small[256];
    char *heap = nullptr;
    char *get(int len)
    {
        if (len <= static_cast<int>(sizeof small))
            return small;
        heap = static_cast<char *>(d_alloc(static_cast<size_t>(len)));
        return heap;
    }
    ~value_buf() { d_free(&heap); }
};

// A new slot of the type, cleared, with its type word, own address and stamps, held.
int new_slot(int rec_index, db_address *dba, char **slot, uint32_t *stamp)
{
    const dt_db_row *db = db_global.curr_db_row;
    const dt_record_row *rec = &db_global.records[rec_index];
    int32_t slotno = 0;
    if (dio_pzalloc(rec->file, &slotno) != 0)
        return db_status;
    *dba = dba_make(rec->file - db->first_file, slotno);
    if (dio_read(*dba, slot, 1) != 0) {
        int s = db_status;
        dio_pzdel(rec->file, slotno);
        return db_status = s;
    }
    memset(*slot, 0, static_cast<size_t>(rec->slot_len));
    dt_put16(*slot + R_TYPE, rec_index - db->first_record);
    dt_put32(*slot + R_ADDR, *dba);
    *stamp = 0;
    if (rec->flags & DT_REC_STAMPED) {
        int32_t s = 0;
        if (dio_pzsetts(rec->file, &s) != 0) {
            int st = db_status;
            dio_write(*dba, nullptr, 1);
            dio_pzdel(rec->file, slotno);
            return db_status = st;
        }
        *stamp = static_cast<uint32_t>(s);
        dt_put32(*slot + R_CSTAMP, *stamp);
        dt_put32(*slot + R_USTAMP, *stamp);
    }
    return db_status = 0;
}

// The key value of a field as its key file holds it, from a slot.
const void *stored_value(int fi, const char *slot, value_buf *buf)
{
    const dt_field_row *f = &db_global.fields[fi];
    if (f->type != 'k')
        return slot + f->offset;
    char *out = buf->get(f->length);
    if (out == nullptr)
        return nullptr;
    r_key_build(fi, slot + db_global.records[f->record].data_offset, out, 1);
    return out;
}

// Undoes a creation: the keys of fields first..upto-1 that were inserted are removed, the
// slot is written back and given to the delete chain. The failure's status is kept.
void undo_create(int rec_index, db_address dba, char *slot, int upto)
{
    int status = db_status;
    const dt_record_row *rec = &db_global.records[rec_index];
    for (int i = rec->first_field; i < upto; ++i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->key == 'n' || optional_key(f))
            continue;
        value_buf buf;
        const void *v = stored_value(i, slot, &buf);
        if (v != nullptr)
            r_key_delete(i, v, dba);
    }
    dio_write(dba, nullptr, 1);
    dio_pzdel(rec->file, dba_slot(dba));
    db_status = status;
}

// Stores every key of the type that is not optional, in field order; a failure undoes the
// creation.
int insert_keys(int rec_index, db_address dba, char *slot)
{
    int end = fields_end(rec_index);
    for (int i = db_global.records[rec_index].first_field; i < end; ++i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->key == 'n' || optional_key(f))
            continue;
        value_buf buf;
        const void *v = stored_value(i, slot, &buf);
        int s = v == nullptr ? dberr_code(DT_E_NO_MEMORY, 828, "") : r_key_insert(i, v, dba);
        if (s != 0) {
            undo_create(rec_index, dba, slot, i);
            return db_status = s;
        }
    }
    return 0;
}

// Journals the whole new slot; on failure the creation is undone, with the keys of the
// fields before upto.
int journal_new(int rec_index, db_address dba, char *slot, int tag, int upto)
{
    const dt_record_row *rec = &db_global.records[rec_index];
    if (r_journal(slot, slot, static_cast<unsigned>(rec->slot_len), tag) != 0) {
        undo_create(rec_index, dba, slot, upto);
        return db_status;
    }
    return 0;
}

// Writes the new slot back and makes it the current record.
int write_current(db_address dba, uint32_t stamp)
{
    if (dio_write(dba, nullptr, 1) != 0)
        return db_status;
    db_global.curr_rec = dba;
    if (db_global.records_stamped)
        db_global.curr_rec_stamp = stamp;
    return db_status = 0;
}

// Journals the whole slot, writes it back and makes it the current record.
int finish_create(int rec_index, db_address dba, char *slot, uint32_t stamp, int tag)
{
    if (journal_new(rec_index, dba, slot, tag, fields_end(rec_index)) != 0)
        return db_status;
    return write_current(dba, stamp);
}

// 3 when the value of a unique key is found, 0 when not, or the lookup's failure.
int unique_taken(int fi, const void *value)
{
    int s = r_key_find(fi, value);
    if (s == 0)
        return db_status = DT_DUPLICATE;
    if (s == DT_NOT_FOUND)
        return db_status = 0;
    return db_status = s;
}

int makenew(int record)
{
    int ri = 0;
    dt_record_row *rec = nullptr;
    if (nrec_check(record, &ri, &rec) != 0)
        return db_status;
    int end = fields_end(ri);
    bool compound = (rec->flags & REC_HAS_COMPOUND) != 0;
    for (int i = rec->first_field; i < end; ++i)
        compound = compound || db_global.fields[i].type == 'k';
    if (compound)
        return dberr_code(DT_E_IN_COMPOUND, 396, "");
    // Every unique key needs a value that no record holds; every stored key needs a value.
    for (int i = rec->first_field; i < end; ++i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->key == 'n')
            continue;
        const char *v = sk_value(i);
        if (v == nullptr && (f->key == 'u' || !optional_key(f)))
            return dberr_code(DT_E_KEY_REQUIRED, f->key == 'u' ? 397 : 398, "");
        if (f->key == 'u' && unique_taken(i, v) != 0)
            return db_status;
    }
    db_address dba = 0;
    char *slot = nullptr;
    uint32_t stamp = 0;
    if (new_slot(ri, &dba, &slot, &stamp) != 0)
        return db_status;
    for (int i = rec->first_field; i < end; ++i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->key == 'n' || optional_key(f))
            continue;
        memcpy(slot + f->offset, sk_value(i), static_cast<size_t>(f->length));
        int s = r_key_insert(i, slot + f->offset, dba);
        if (s != 0) {
            undo_create(ri, dba, slot, i);
            return db_status = s;
        }
    }
    return finish_create(ri, dba, slot, stamp, 28);
}

}  // namespace

int dt_fillnew(int record, const void *data, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int ri = 0;
    dt_record_row *rec = nullptr;
    if (nrec_check(record, &ri, &rec) != 0)
        return db_status;
    if (data == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 829, "");
    const char *d = static_cast<const char *>(data);
    int end = fields_end(ri);
    for (int i = rec->first_field; i < end; ++i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->key != 'u' || optional_key(f))
            continue;
        value_buf buf;
        const void *v = d + (f->offset - rec->data_offset);
        if (f->type == 'k') {
            char *out = buf.get(f->length);
            if (out == nullptr)
                return dberr_code(DT_E_NO_MEMORY, 828, "");
            r_bldnat(i, d, out);
            v = out;
        }
        if (unique_taken(i, v) != 0)
            return db_status;
    }
    db_address dba = 0;
    char *slot = nullptr;
    uint32_t stamp = 0;
    if (new_slot(ri, &dba, &slot, &stamp) != 0)
        return db_status;
    memcpy(slot + rec->data_offset, d, static_cast<size_t>(rec->slot_len - rec->data_offset));
    // The slot is journalled before its keys are stored, so that a failing entry leaves no
    // key to take back.
    if (journal_new(ri, dba, slot, 5, rec->first_field) != 0)
        return db_status;
    if (insert_keys(ri, dba, slot) != 0)
        return db_status;
    return write_current(dba, stamp);
}

int dt_makenew(int record, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int status = makenew(record);
    // The list serves one creation: it is emptied whatever the outcome.
    sk_free();
    return db_status = status;
}
