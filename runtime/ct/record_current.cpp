// The current record: get and set it, read its type, read and write one of its fields.
#include "ct/record.h"

#include <cstring>

#include "ct/byteorder.h"
#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "record_int.h"

// An address that check_dba refuses leaves the previous current record in place. Once it passes,
// dba is current even if the read then fails; a deleted slot clears the current record and gives
// DT_DELETED.
int r_make_current(db_address dba, char **slot)
{
    if (check_dba(dba) != 0)
        return db_status;
    db_global.curr_rec = dba;
    if (r_read_nolock(dba, slot, 0) != 0)
        return db_status;
    if (r_deleted(*slot)) {
        db_global.curr_rec = 0;
        db_status = DT_DELETED;
    }
    return db_status;
}

int dt_crget(db_address *address, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    *address = db_global.curr_rec;
    // Having no current record is returned as a plain status, without a dberr_code report, and
    // *address has then been set to 0.
    db_status = db_global.curr_rec == 0 ? DT_E_NO_CURRENT_RECORD : 0;
    return db_status;
}

int dt_crset(const db_address *address, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    // A null address is the way to clear the current record; it is not an error.
    if (address == nullptr) {
        db_global.curr_rec = 0;
        return db_status;
    }
    char *slot = nullptr;
    return r_make_current(*address, &slot);
}

int dt_crtype(int *record, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (db_global.curr_rec == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 187, "");
    char *slot = nullptr;
    if (r_read_nolock(db_global.curr_rec, &slot, 0) != 0)
        return db_status;
    if (r_deleted(slot)) {
        // Unlike r_make_current, this leaves the deleted record current, and *record is not
        // written.
        db_status = DT_DELETED;
        return db_status;
    }
    *record = DT_RECORD_BASE + r_type(slot);
    return db_status;
}

int dt_crread(int64_t field, void *buffer, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    dt_field_row *f = nullptr;
    // The field is checked before the current record, so a bad field is reported even when no
    // record is current.
    if (nfld_check(field, nullptr, nullptr, nullptr, &f) != 0)
        return db_status;
    if (db_global.curr_rec == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 189, "");
    char *slot = nullptr;
    if (r_read_nolock(db_global.curr_rec, &slot, 0) != 0)
        return db_status;
    return r_gfld(f, slot, buffer);
}

int dt_crwrite(int64_t field, const void *value, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int fi = 0;
    dt_field_row *f = nullptr;
    if (nfld_check(field, nullptr, &fi, nullptr, &f) != 0)
        return db_status;
    if (f->type == 'k')
        return dberr_code(DT_E_FIELD_IS_COMPOUND, 184, "");
    if (f->flags & DT_FLD_COMPOUND)
        return dberr_code(DT_E_IN_COMPOUND, 185, "");
    db_address dba = db_global.curr_rec;
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_RECORD, 186, "");
    char *slot = nullptr;
    // From here on the record is held by this read, and each way out must end in dio_release or
    // dio_write with the same last argument, 1.
    if (dio_read(dba, &slot, 1) != 0)
        return db_status;
    // The uniqueness check has to come before r_pfld, which removes the old key entry before it
    // stores the value and inserts the new one; a duplicate is thus refused while slot and keys
    // are unchanged.
    int status = r_chkfld(fi, f, slot, value);
    if (status == 0)
        status = r_pfld(fi, f, slot, value, dba);
    const dt_record_row *rec = &db_global.records[f->record];
    uint32_t stamp = 0;
    if (status == 0 && (rec->flags & DT_REC_STAMPED)) {
        int32_t s = 0;
        // dio_pzsetts raises the file's counter and returns the new value: a counter at 41 becomes
        // 42, and 42 goes into the slot and later into curr_rec_stamp.
        status = dio_pzsetts(rec->file, &s);
        stamp = static_cast<uint32_t>(s);
        if (status == 0) {
            dt_put32(slot + R_USTAMP, stamp);
            status = r_journal(slot, slot + R_USTAMP, 4, 0);
        }
    }
    if (status != 0) {
        dio_release(dba, 1);
        // Set after the release, so that the first failure is what the caller finds in db_status.
        db_status = status;
        return status;
    }
    if (dio_write(dba, nullptr, 1) != 0)
        return db_status;
    if (rec->flags & DT_REC_STAMPED)
        db_global.curr_rec_stamp = stamp;
    db_status = 0;
    return 0;
}
