// Checks of record, set and field numbers and of database addresses against the current
// database's part of the task's dictionary tables and the files' page zero.
#include "check_int.h"

#include "error_int.h"
#include "dio_int.h"

int nrec_check(int record, int *rec_index, dt_record_row **rec_row)
{
    const dt_db_row *db = db_global.curr_db_row;
    int n = record - DT_RECORD_BASE;
    if (db == nullptr || record < DT_RECORD_BASE || n >= db->record_count)
        return dberr_code(DT_E_BAD_RECORD, 402, "");
    int index = db->first_record + n;
    if (rec_index != nullptr)
        *rec_index = index;
    if (rec_row != nullptr)
        *rec_row = &db_global.records[index];
    db_status = 0;
    return 0;
}

int nfld_check(int64_t field, int *rec_index, int *fld_index, dt_record_row **rec_row,
               dt_field_row **fld_row)
{
    const dt_db_row *db = db_global.curr_db_row;
    int64_t r = field / DT_FIELD_MULT;
    int64_t f = field - DT_FIELD_MULT * r;
    if (db == nullptr || r < 0 || r >= db->record_count || f < 0)
        return dberr_code(DT_E_BAD_FIELD, 401, "");
    int rindex = db->first_record + static_cast<int>(r);
    dt_record_row *rec = &db_global.records[rindex];
    // The field must be one of the record type's own fields (a system record type has none).
    if (f >= rec->field_count)
        return dberr_code(DT_E_BAD_FIELD, 401, "");
    int findex = rec->first_field + static_cast<int>(f);
    if (findex < 0 || findex >= db_global.field_count || db_global.fields[findex].record != rindex)
        return dberr_code(DT_E_BAD_FIELD, 401, "");
    if (rec_index != nullptr)
        *rec_index = rindex;
    if (fld_index != nullptr)
        *fld_index = findex;
    if (rec_row != nullptr)
        *rec_row = rec;
    if (fld_row != nullptr)
        *fld_row = &db_global.fields[findex];
    db_status = 0;
    return 0;
}

int nset_check(int set, int *set_index, dt_set_row **set_row)
{
    const dt_db_row *db = db_global.curr_db_row;
    int n = set - DT_SET_BASE;
    if (db == nullptr || set < DT_SET_BASE || n >= db->set_count)
        return dberr_code(DT_E_BAD_SET, 400, "");
    int index = db->first_set + n;
    if (set_index != nullptr)
        *set_index = index;
    if (set_row != nullptr)
        *set_row = &db_global.sets[index];
    db_status = 0;
    return 0;
}

int check_dba(db_address address)
{
    const dt_db_row *db = db_global.curr_db_row;
    int file = dba_file(address);
    if (db == nullptr || file >= db->file_count)
        return dberr_code(DT_E_BAD_ADDRESS, 403, "");
    int32_t slot = dba_slot(address);
    int32_t next = 0;
    int status = dio_pznext(db->first_file + file, &next);
    if (status != 0)
        return status;
    // A page zero that holds no next slot has no slot at all.
    if (next <= 0 || slot < 1 || slot >= next)
        return dberr_code(DT_E_BAD_ADDRESS, 404, "");
    db_status = 0;
    return 0;
}

bool null_dba(const db_address *address)
{
    return *address == 0;
}
