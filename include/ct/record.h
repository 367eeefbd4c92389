// Public record calls of the engine: sequential scan by record type, whole-record read and
// rewrite, the current record (get, set, type, field read and write), update stamps, file
// initialisation, and the country table entry call.
//
// Contract: as for every dt_ call, the engine status is returned and left in db_status.
// Record numbers are 10000 + the type's position in the database, set numbers 20000 + n,
// field numbers 1000 * record position + field position (all relative to the database
// that the call names). Buffers are laid out as the record's data part in its slot.
#pragma once

#include <cstdint>

#include "ct/dt.h"

// Country table: sets the entry of one input character (0..255). sort is a sort string of
// at most two characters (first and second sort character). Task-level call.
int dt_mapchar(int in_char, int out_char, const char *sort, int sub_sort, dt_task *task);

// Sequential scan by record type, in slot order of the type's file.
int dt_recfrst(int record, dt_task *task, int db);
int dt_recnext(dt_task *task, int db);
int dt_recset(int record, dt_task *task, int db);

// Whole record: the data part of the current record, exactly the type's data length.
int dt_recread(void *buffer, dt_task *task, int db);
// The same for a record that must be of type record: the statuses and messages of dt_crtype
// followed by dt_recread, with one look at the slot. When the slot holds another type nothing
// is copied and DT_E_BAD_RECORD is returned without a message (the caller tells); *found is the
// type the slot holds (0 when none was read).
int dt_recread_type(int record, void *buffer, int *found, dt_task *task, int db);
// dt_crset of the address, then dt_recread_type.
int dt_recread_at(const db_address *address, int record, void *buffer, int *found, dt_task *task,
                  int db);
int dt_recwrite(const void *buffer, dt_task *task, int db);

// Record types: their number in the database, and the data length of one (the bytes of a
// dt_recread buffer).
int dt_reccount(int *count, dt_task *task, int db);
int dt_reclen(int record, int *length, dt_task *task, int db);

// Current record.
int dt_crget(db_address *address, dt_task *task, int db);
int dt_crset(const db_address *address, dt_task *task, int db);
int dt_crtype(int *record, dt_task *task, int db);
int dt_crread(int64_t field, void *buffer, dt_task *task, int db);
int dt_crwrite(int64_t field, const void *value, dt_task *task, int db);

// Update stamps of the current record, of a set's current owner and current member, and the
// set's own stamp in its current owner; 0 for an untimestamped type or set.
int dt_utscr(uint32_t *stamp, dt_task *task, int db);
int dt_utsco(int set, uint32_t *stamp, dt_task *task, int db);
int dt_utscm(int set, uint32_t *stamp, dt_task *task, int db);
int dt_utscs(int set, uint32_t *stamp, dt_task *task, int db);

// (Re)creates one data or key file of the database (number from 0), or all of them, empty.
int dt_initfile(int file, dt_task *task, int db);
int dt_initialize(dt_task *task, int db);
