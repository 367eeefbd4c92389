// Public set, creation and deletion calls of the engine: connect and disconnect members,
// walk a set's chain, count and test membership, create records (from a full data part or
// from key values set beforehand) and delete them.
//
// Contract: as for every dt_ call, the engine status is returned and left in db_status.
// Set numbers are 20000 + the set's position in the call's database, record numbers
// 10000 + the type's position, field numbers 1000 * record position + field position.
// Outcomes that print nothing: 1 end of set, empty set or not a member; 3 duplicate key;
// 6 deleted record. Navigation moves the current record and the set's current owner and
// current member as each call says.
#pragma once

#include <cstdint>

#include "ct/dt.h"

// Connects the current record to the set's current owner at its place by the set order;
// it becomes the set's current member.
int dt_connect(int set, dt_task *task, int db);
// Disconnects the set's current member, which must belong to the set's current owner; it
// becomes the current record and its successor the current member (1 when it had none).
int dt_discon(int set, dt_task *task, int db);
// First / last member of the current owner, or the member after the current member (the
// first one when there is none), becomes current record and current member; 1, and no
// current member, for an empty set or at the end.
int dt_findfm(int set, dt_task *task, int db);
int dt_findlm(int set, dt_task *task, int db);
int dt_findnm(int set, dt_task *task, int db);
// 0 when the current record is connected in the set, 1 when not.
int dt_ismember(int set, dt_task *task, int db);
// Member count of the set's current owner.
int dt_members(int set, int64_t *count, dt_task *task, int db);

// Creates a record of the type from a full data part (laid out as the record's data part)
// and stores its keys; 3 when a unique key value is held already (nothing created).
int dt_fillnew(int record, const void *data, dt_task *task, int db);
// Puts a key value (the field's length) into the task's set-key list for dt_makenew.
int dt_setkey(int64_t field, const void *value, dt_task *task, int db);
// Creates a record of the type holding only the key values of the set-key list; the list
// is emptied by every call, whatever its outcome.
int dt_makenew(int record, dt_task *task, int db);

// Deletes the current record: it must own no members and be connected in no set.
int dt_delete(dt_task *task, int db);
// Disconnects the current record's members and the record itself from every set, then
// deletes it.
int dt_disdel(dt_task *task, int db);
