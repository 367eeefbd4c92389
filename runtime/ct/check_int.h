// Identifier checks of the engine: record, set and field numbers of an API call turned into
// rows of the task's combined dictionary tables, and database addresses checked against
// their file.
//
// Contract: numbers are relative to the call's current database (db_global.curr_db_row):
// record numbers 10000 + n, set numbers 20000 + n, field numbers 1000 * r + f with r the
// record type's position and f the field's position among that type's own fields. Each
// check sets db_status and returns it; on success it fills the outputs that are not null.
#pragma once

#include <cstdint>

#include "ct/dt.h"
#include "task_int.h"

enum {
    DT_RECORD_BASE = 10000,
    DT_SET_BASE = 20000,
    DT_FIELD_MULT = 1000,
    DT_KEYLOCK_BASE = 30000,
};

// Parts of a database address.
inline int dba_file(db_address a) { return static_cast<int>(a >> 24); }
inline int32_t dba_slot(db_address a) { return static_cast<int32_t>(a & 0xFFFFFF); }
inline db_address dba_make(int file, int32_t slot)
{
    return (static_cast<db_address>(file) << 24) | (static_cast<db_address>(slot) & 0xFFFFFF);
}

// 0 or -3 (message 402).
int nrec_check(int record, int *rec_index, dt_record_row **rec_row);
// 0 or -5 (message 401): the record part must name a record type of the database and the
// field part one of that type's own fields.
int nfld_check(int64_t field, int *rec_index, int *fld_index, dt_record_row **rec_row,
               dt_field_row **fld_row);
// 0 or -2 (message 400).
int nset_check(int set, int *set_index, dt_set_row **set_row);
// 0, or -6 (message 403: file part; 404: slot 0 or not below the file's next slot), or the
// status of reading the file's page zero.
int check_dba(db_address address);
// True when the address is the null address 0.
bool null_dba(const db_address *address);
