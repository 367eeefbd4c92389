// Public key calls of the engine: find a record by a key value, step through a key in either
// direction, go to its last entry, store and remove optional keys of the current record, read
// back the key value at the latest position, and put all key positions on the current record.
//
// Contract: as for every dt_ call, the engine status is returned and left in db_status.
// Field numbers are 1000 * record position + field position within the call's database; a
// field that is not a key gives -17. Values are given and read back in natural form (a
// compound key: each part's bytes at its offset, the rest zero). Outcomes: 2 not found or
// end, 3 duplicate, 4 no key position; they print nothing. A key's position is shared by
// every operation on that key; after a miss it stands between the neighbouring entries, so
// dt_keynext gives the next greater value and dt_keyprev the next smaller one; after an end
// (2) the next step starts again from the first (or last) entry. dt_keyfind with a null value
// clears the position, so that dt_keynext then gives the first entry.
#pragma once

#include <cstdint>

#include "ct/dt.h"

int dt_keyfind(int64_t field, const void *value, dt_task *task, int db);
int dt_keynext(int64_t field, dt_task *task, int db);
int dt_keyprev(int64_t field, dt_task *task, int db);
int dt_keylast(int64_t field, dt_task *task, int db);
// Optional keys of the current record: store (0, or 0 when stored already; 3 when a unique
// value is held by another record) and remove (0, or 2 when not stored).
int dt_keystore(int64_t field, dt_task *task, int db);
int dt_keydel(int64_t field, dt_task *task, int db);
// Copies the key value at the position of the task's latest key operation (the field's
// length); 4 when that position is not on or beside an entry. Task-level call.
int dt_keyread(void *buffer, dt_task *task);
// Puts every key position of the current record's type on the current record.
int dt_curkey(dt_task *task, int db);
