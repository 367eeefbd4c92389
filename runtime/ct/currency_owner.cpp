// Fields of a set's current owner: read one, and write one with its keys, sort orders and
// journal kept in step and, for a timestamped type, a new update stamp.
#include "ct/currency.h"

#include <cstring>

#include "ct/byteorder.h"
#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "record_int.h"

// Checks set and field before reading the current owner, then has r_gfld copy the one field into
// the caller's buffer. No currency is changed.
int dt_csoread(int set, int64_t field, void *buffer, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0;
    dt_field_row *f = nullptr;
    if (nset_check(set, &si, nullptr) != 0 || nfld_check(field, nullptr, nullptr, nullptr, &f) != 0)
        return db_status;
    db_address dba = db_global.curr_owner[si];
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 178, "");
    char *slot = nullptr;
    if (r_read_nolock(dba, &slot, 0) != 0)
        return db_status;
    return r_gfld(f, slot, buffer);
}

// The page is taken with dio_read's last argument 1, and from there each path must end in
// dio_release or dio_write with the same 1.
int dt_csowrite(int set, int64_t field, const void *value, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    int si = 0, fi = 0;
    dt_field_row *f = nullptr;
    if (nset_check(set, &si, nullptr) != 0 || nfld_check(field, nullptr, &fi, nullptr, &f) != 0)
        return db_status;
    // A compound key has no bytes of its own in the slot: its offset is a key-part row index, so
    // storing through it would hit unrelated data.
    if (f->type == 'k')
        return dberr_code(DT_E_FIELD_IS_COMPOUND, 174, "");
    if (f->flags & DT_FLD_COMPOUND)
        return dberr_code(DT_E_IN_COMPOUND, 175, "");
    db_address dba = db_global.curr_owner[si];
    if (dba == 0)
        return dberr_code(DT_E_NO_CURRENT_OWNER, 176, "");
    char *slot = nullptr;
    if (dio_read(dba, &slot, 1) != 0)
        return db_status;
    int status = r_deleted(slot) ? DT_DELETED : r_chkfld(fi, f, slot, value);
    if (status == 0)
        status = r_pfld(fi, f, slot, value, dba);
    const dt_record_row *row = &db_global.records[f->record];
    uint32_t stamp = 0;
    if (status == 0 && (row->flags & DT_REC_STAMPED)) {
        int32_t s = 0;
        status = dio_pzsetts(row->file, &s);
        stamp = static_cast<uint32_t>(s);
        if (status == 0) {
            dt_put32(slot + R_USTAMP, stamp);
            status = r_journal(slot, slot + R_USTAMP, 4, 2);
        }
    }
    // db_status is set after the release, so the caller gets the first failure and not the outcome
    // of dio_release.
    if (status != 0) {
        dio_release(dba, 1);
        return db_status = status;
    }
    if (dio_write(dba, nullptr, 1) != 0)
        return db_status;
    // Only after a successful write does the set's kept owner stamp follow the one now in the
    // record. The owner_stamps table is allocated only when record stamps are on.
    if ((row->flags & DT_REC_STAMPED) && db_global.records_stamped)
        db_global.owner_stamps[si] = stamp;
    return db_status = 0;
}
