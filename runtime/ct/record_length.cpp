// The record types of an open database as a caller sees them: their number and the length of
// each type's data part, so that a program can check its record layouts against the dictionary.
#include "ct/record.h"

#include "check_int.h"
#include "error_int.h"
#include "task_int.h"

int dt_reccount(int *count, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (count == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 840, "");
    *count = db_global.curr_db_row->record_count;
    db_status = 0;
    return db_status;
}

int dt_reclen(int record, int *length, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (length == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 841, "");
    dt_record_row *rec = nullptr;
    if (nrec_check(record, nullptr, &rec) != 0)
        return db_status;
    *length = rec->slot_len - rec->data_offset;
    db_status = 0;
    return db_status;
}
