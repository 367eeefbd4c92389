// Whole-record read and rewrite of the current record. Both copy exactly the record type's
// data part (slot length - data offset bytes) to or from the caller's buffer.
//
// A rewrite checks every field for uniqueness first, so that a duplicate changes nothing,
// then writes from the last field back to the first: compound keys come after their parts,
// so each is re-keyed from the old slot data before its parts are overwritten.
#include "ct/record.h"

#include <cstring>

#include "ct/byteorder.h"
#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "memory_int.h"
#include "record_int.h"
#include "record_keys_int.h"

namespace {

// Fails a rewrite after the slot was read for update: the slot is released, the status kept.
int release_fail(db_address dba, int status)
{
    dio_release(dba, 1);
    db_status = status;
    return status;
}

bool optional_unstored(const dt_field_row *f, const char *slot)
{
    return f->flags / DT_FLD_OPTKEY_UNIT != 0 && r_tstopt(f, slot) != DT_DUPLICATE;
}

}  // namespace

namespace {

// The data part of the live slot of the current record at dba into the buffer, after the
// checks of dt_recread.
int copy_data(db_address dba, const char *slot, void *buffer)
{
    if (r_check_live(dba, slot, 325) != 0)
        return db_status;
    if (r_own_address(slot) != dba)
        return dberr_code(DT_E_BAD_ADDRESS, 326, "");
    const dt_record_row *rec = &db_global.records[r_rec_index(slot)];
    memcpy(buffer, slot + rec->data_offset, static_cast<size_t>(rec->slot_len - rec->data_offset));
    db_status = 0;
    return 0;
}

// dt_crtype, then dt_recread when the type is the one asked for, on the slot of the current
// record at dba read once.
int read_typed(db_address dba, const char *slot, int record, void *buffer, int *found)
{
    if (r_deleted(slot)) {
        db_status = DT_DELETED;
        return db_status;
    }
    *found = DT_RECORD_BASE + r_type(slot);
    if (*found != record) {
        db_status = DT_E_BAD_RECORD;
        return db_status;
    }
    return copy_data(dba, slot, buffer);
}

// The current record's address and slot; no current record is an error with the message given.
int current_slot(int no_current_msg, db_address *dba, char **slot)
{
    *dba = db_global.curr_rec;
    if (*dba == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, no_current_msg, "");
    return r_read_nolock(*dba, slot, 0);
}

}  // namespace

int dt_recread(void *buffer, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    db_address dba = 0;
    char *slot = nullptr;
    if (current_slot(324, &dba, &slot) != 0)
        return db_status;
    return copy_data(dba, slot, buffer);
}

int dt_recread_type(int record, void *buffer, int *found, dt_task *task, int db)
{
    *found = 0;
    if (db_enter(db, task) != 0)
        return db_status;
    db_address dba = 0;
    char *slot = nullptr;
    if (current_slot(187, &dba, &slot) != 0)
        return db_status;
    return read_typed(dba, slot, record, buffer, found);
}

int dt_recread_at(const db_address *address, int record, void *buffer, int *found, dt_task *task,
                  int db)
{
    *found = 0;
    if (db_enter(db, task) != 0)
        return db_status;
    // dt_crset, whose read of the slot serves the typed read as well.
    if (address == nullptr) {
        db_global.curr_rec = 0;
        return dberr_code(DT_E_NO_CURRENT_RECORD, 187, "");
    }
    char *slot = nullptr;
    if (r_make_current(*address, &slot) != 0)
        return db_status;
    return read_typed(*address, slot, record, buffer, found);
}

int dt_recwrite(const void *buffer, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    db_address dba = db_global.curr_rec;
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 318, "");
    char *slot = nullptr;
    if (dio_read(dba, &slot, 1) != 0)
        return db_status;
    if (r_deleted(slot))
        return release_fail(dba, DT_DELETED);
    if (r_type(slot) >= db_global.curr_db_row->record_count)
        return release_fail(dba, dberr_code(DT_E_BAD_RECORD, 319, ""));

    int rec_index = r_rec_index(slot);
    const dt_record_row *rec = &db_global.records[rec_index];
    const char *data = static_cast<const char *>(buffer);
    int first = rec->first_field, last = rec->first_field + rec->field_count - 1;

    // Work buffers for compound keys: the natural form from the buffer, and the stored forms
    // of the old and new values.
    int klen = 0;
    for (int i = first; i <= last; ++i)
        if (db_global.fields[i].type == 'k' && db_global.fields[i].length > klen)
            klen = db_global.fields[i].length;
    char *kbuf = nullptr;
    if (klen > 0) {
        kbuf = static_cast<char *>(d_alloc(3 * static_cast<size_t>(klen)));
        if (kbuf == nullptr)
            return release_fail(dba, dberr_code(DT_E_NO_MEMORY, 371, ""));
    }

    int status = 0;
    for (int i = first; i <= last && status == 0; ++i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->flags & DT_FLD_GROUPED)
            continue;
        const void *value = data + (f->offset - rec->data_offset);
        if (f->type == 'k') {
            r_bldnat(i, data, kbuf);
            value = kbuf;
        }
        status = r_chkfld(i, f, slot, value);
    }

    for (int i = last; i >= first && status == 0; --i) {
        const dt_field_row *f = &db_global.fields[i];
        if (f->flags & DT_FLD_GROUPED)
            continue;
        if (f->type == 'k') {
            char *oldv = kbuf + klen, *newv = kbuf + 2 * klen;
            r_key_build(i, slot + rec->data_offset, oldv, 1);
            r_key_build(i, data, newv, 1);
            if (memcmp(oldv, newv, static_cast<size_t>(f->length)) == 0 || optional_unstored(f, slot))
                continue;
            int s = r_key_delete(i, oldv, dba);
            if (s == DT_NOT_FOUND)
                s = dberr_code(DT_E_KEY_FILE, 320, "");
            if (s == 0)
                s = r_key_insert(i, newv, dba);
            status = s;
            continue;
        }
        status = r_pfld(i, f, slot, data + (f->offset - rec->data_offset), dba);
    }
    d_free(&kbuf);
    if (status != 0)
        return release_fail(dba, status);

    uint32_t stamp = 0;
    if (rec->flags & DT_REC_STAMPED) {
        int32_t s = 0;
        if (dio_pzsetts(rec->file, &s) != 0)
            return release_fail(dba, db_status);
        stamp = static_cast<uint32_t>(s);
        dt_put32(slot + R_USTAMP, stamp);
        if (r_journal(slot, slot + R_USTAMP, 4, 37) != 0)
            return release_fail(dba, db_status);
    }
    if (dio_write(dba, nullptr, 1) != 0)
        return db_status;
    if (db_global.records_stamped)
        db_global.curr_rec_stamp = stamp;
    db_status = 0;
    return 0;
}
